#include "corvane/membership_sync/sync/synchronization_pass.hpp"

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/state/kept_tree_knowledge.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace corvane::membership_sync {
namespace {

// The files of one side of the pass: given, or those of a revision of the store, read the first
// time a step needs them.
class SideFiles {
 public:
  SideFiles(SnapshotGitStore& store, std::optional<std::string> revision,
            std::optional<SnapshotFiles> files)
      : store_(store), revision_(std::move(revision)), files_(std::move(files)) {}

  SyncResult<const SnapshotFiles*> get() {
    if (!files_) files_ = CORVANE_TRY(store_.read_snapshot_tree(*revision_));
    return &*files_;
  }
  const std::optional<std::string>& revision() const { return revision_; }

 private:
  SnapshotGitStore& store_;
  std::optional<std::string> revision_;
  std::optional<SnapshotFiles> files_;
};

// Whether the cloud's and the local files decode to the same library. Both decode by now (the
// cloud's projection was verified, the local files were checked first), so: equal trees are the
// same library, different projections (canonical encodings of the models) are not, and only
// equal projections of different trees are decoded and compared.
SyncResult<bool> same_library(const SnapshotGitStore& store, const SyncContext& context,
                              const SnapshotSyncBaseline& cloud, SideFiles& cloud_files) {
  const std::optional<std::string> cloud_tree = store.known_snapshot_tree(cloud.accepted.revision);
  const std::optional<std::string> local_tree = store.known_snapshot_tree(context.local_revision);
  if (cloud_tree && local_tree && *cloud_tree == *local_tree) return true;
  auto local_projection =
      tree_projection_digest(store, context.local_revision, *context.local_files);
  if (local_projection && *local_projection != cloud.local_projection_digest) return false;
  const snapshot_format::PortableSnapshot cloud_snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot(*CORVANE_TRY(cloud_files.get())));
  const snapshot_format::PortableSnapshot local_snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot(*context.local_files));
  return snapshot_model_eq(cloud_snapshot, local_snapshot);
}

// A side of the merge by tree ids by what the store knows of its revision, before its files are
// read (none yet).
SnapshotMergeSide known_side(const SnapshotGitStore& store,
                             const std::optional<std::string>& revision) {
  SnapshotMergeSide side;
  if (!revision) return side;
  side.tree = store.known_snapshot_tree(*revision);
  if (side.tree) {
    const host_services::SnapshotTreeFacts facts = store.known_tree_facts(*side.tree);
    side.decodes = facts.projection_digest.has_value();
    side.references_clean = facts.references_clean;
  }
  return side;
}

// The side with its files, and the ids of its directories: the store's when it has them, else
// worked out from the files.
SyncResult<void> with_files(const SnapshotGitStore& store, SideFiles& files,
                            SnapshotMergeSide& side) {
  side.files = CORVANE_TRY(files.get());
  if (files.revision()) side.directories = store.known_directory_ids(*files.revision());
  if (side.tree && side.directories) return {};
  if (std::optional<host_services::SnapshotDirectoryIds> directories =
          host_services::snapshot_directory_ids(*side.files)) {
    if (!side.tree) {
      side.tree = directories->at("");
      const host_services::SnapshotTreeFacts facts = store.known_tree_facts(*side.tree);
      side.decodes = facts.projection_digest.has_value();
      side.references_clean = facts.references_clean;
    }
    side.directories =
        std::make_shared<const host_services::SnapshotDirectoryIds>(std::move(*directories));
  }
  return {};
}

// The three-way merge with what the store knows of each side. When the cloud's tree is the
// base's or the local one, the merge is the local side whole; the base and cloud files are then
// not read at all, as long as both are known to decode (a check would read them). `is_cloud`
// tells whether a clean merge is exactly the cloud's files, `tree` the tree of a clean merge that
// is one side's files whole, and `kept_files` those files (the local ones or those `cloud_files`
// holds), which the outcome then does not copy.
SyncResult<SnapshotMergeOutcome> merge_sides(const SnapshotGitStore& store,
                                             const SyncContext& context, SideFiles& cloud_files,
                                             SideFiles& base_files,
                                             const SnapshotTextMerger& merger, bool& is_cloud,
                                             std::optional<std::string>& tree,
                                             const SnapshotFiles*& kept_files) {
  const SnapshotMergeSide local_side =
      merge_side_of(store, context.local_revision, *context.local_files);
  SnapshotMergeSide remote_side = known_side(store, cloud_files.revision());
  SnapshotMergeSide base_side = known_side(store, base_files.revision());
  const bool local_whole =
      local_side.tree && remote_side.tree && base_side.tree && remote_side.decodes &&
      base_side.decodes &&
      (*local_side.tree == *remote_side.tree || *base_side.tree == *remote_side.tree);
  if (!local_whole) {
    CORVANE_TRY(with_files(store, base_files, base_side));
    CORVANE_TRY(with_files(store, cloud_files, remote_side));
  }
  SnapshotSideMerge merged = CORVANE_TRY(
      merge_snapshot_sides(base_side, local_side, remote_side, merger, KeptSideFiles::referred));
  const SnapshotMergeSide* kept = merged.shortcut == SnapshotMergeShortcut::local    ? &local_side
                                  : merged.shortcut == SnapshotMergeShortcut::remote ? &remote_side
                                                                                     : nullptr;
  const auto* merged_files = std::get_if<SnapshotMergeOutcome::Merged>(&merged.outcome.outcome);
  is_cloud = false;
  tree.reset();
  kept_files = nullptr;
  if (merged_files != nullptr) {
    if (kept) kept_files = kept->files;
    const SnapshotFiles& files = kept ? *kept->files : merged_files->files;
    if (kept && kept->tree) {
      tree = kept->tree;
      host_services::SnapshotTreeFacts facts;
      facts.references_clean = true;
      store.remember_tree_facts(*kept->tree, facts);
    }
    // Equal trees hold equal files.
    if (kept && kept->tree && remote_side.tree) {
      is_cloud = *kept->tree == *remote_side.tree;
    } else {
      is_cloud = files == *CORVANE_TRY(cloud_files.get());
    }
  }
  return std::move(merged.outcome);
}

SyncResult<SyncOutcome> synchronization_pass(SnapshotSyncServices& services,
                                             const SnapshotSyncBinding& binding,
                                             const SyncCredential& credential,
                                             const host_services::SnapshotTreePlan& local_plan,
                                             std::int64_t now, std::string& local_revision) {
  const SnapshotFiles& local_files = local_plan.files();
  const SyncContext context =
      CORVANE_TRY(prepare_sync_context(services, binding, credential, local_plan, now));
  local_revision = context.local_revision;
  SnapshotGitStore& store = *services.git_store;
  if (auto pending = CORVANE_TRY(store.read_pending_sync()); pending && pending->reviewed) {
    return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::ReviewRequired));
  }

  std::optional<CheckedCloudHead> cloud =
      CORVANE_TRY(check_cloud_head(store, context, context.git_head, context.cloud_head));
  if (!cloud) {
    return publish_candidate(services, context, context.local_revision, local_files, std::nullopt);
  }
  const SnapshotAcceptance remote = cloud->baseline.accepted;
  SideFiles cloud_files(store, remote.revision, std::move(cloud->files));

  // Settles a record that an earlier pass left behind, or refuses another binding's or device's.
  CORVANE_TRY(pending_sync_basis(services, context, remote.revision));

  const bool base_first =
      (!context.baseline && !services.stores.empty()) ||
      (context.baseline && context.baseline->binding.generation < binding.generation);
  if (base_first && !CORVANE_TRY(merge_base_side(services, context, remote.revision))) {
    return SyncOutcome{SyncOutcome::InitializationRequired{context.local_revision, remote}};
  }

  if (CORVANE_TRY(same_library(store, context, cloud->baseline, cloud_files))) {
    CORVANE_TRY(
        services.baseline_store->save_sync_baseline_port(context.baseline, cloud->baseline));
    CORVANE_TRY(settle_pending_sync(services, binding));
    return SyncOutcome{SyncOutcome::Confirmed{std::move(cloud->baseline)}};
  }

  std::optional<MergeBaseSide> base =
      CORVANE_TRY(merge_base_side(services, context, remote.revision));
  if (!base) {
    return SyncOutcome{SyncOutcome::InitializationRequired{context.local_revision, remote}};
  }
  SideFiles base_files(store, std::move(base->revision), std::move(base->files));
  bool merged_is_cloud = false;
  std::optional<std::string> merged_tree;
  const SnapshotFiles* kept_files = nullptr;
  SnapshotMergeOutcome merged =
      CORVANE_TRY(merge_sides(store, context, cloud_files, base_files, *services.text_merger,
                              merged_is_cloud, merged_tree, kept_files));
  if (auto* conflicts = std::get_if<SnapshotMergeOutcome::Conflicts>(&merged.outcome)) {
    return SyncOutcome{
        SyncOutcome::Conflicts{context.local_revision, remote, std::move(conflicts->conflicts)}};
  }
  const SnapshotFiles& merged_files =
      kept_files ? *kept_files : std::get<SnapshotMergeOutcome::Merged>(merged.outcome).files;
  return publish_merge(services, context, cloud->baseline, merged_files, merged_is_cloud,
                       merged_tree);
}

}  // namespace

SyncResult<SyncOutcome> run_synchronization(SnapshotSyncServices& services,
                                            const SnapshotSyncBinding& binding,
                                            const SyncCredential& credential,
                                            const SnapshotFiles& local_files, std::int64_t now) {
  // A handle opened for this pass starts from what the handles before it learned. Confirming
  // that is mostly waiting for Git, so the local files' Git ids are worked out meanwhile.
  std::optional<host_services::SnapshotTreePlan> local_plan;
  base::run_on_threads(2, [&](bool calling) {
    if (calling) {
      local_plan.emplace(local_files);
    } else {
      restore_kept_knowledge(*services.git_store);
    }
  });
  std::string local_revision;
  SyncResult<SyncOutcome> outcome =
      synchronization_pass(services, binding, credential, *local_plan, now, local_revision);
  // Agreed: the next pass starts from the accepted revision and the local one, both of which
  // hold the local files when their trees are the local tree.
  if (const auto* confirmed =
          outcome ? std::get_if<SyncOutcome::Confirmed>(&outcome->outcome) : nullptr) {
    SnapshotGitStore& store = *services.git_store;
    const std::string& accepted = confirmed->baseline.accepted.revision;
    const std::optional<std::string> local_tree = store.known_snapshot_tree(local_revision);
    std::vector<std::pair<std::string, const SnapshotFiles*>> kept;
    if (local_tree && store.known_snapshot_tree(accepted) == local_tree) {
      kept.emplace_back(accepted, &local_files);
    }
    kept.emplace_back(local_revision, &local_files);
    keep_tree_knowledge(store, kept);
  }
  return outcome;
}

}  // namespace corvane::membership_sync
