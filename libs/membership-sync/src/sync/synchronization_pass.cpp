#include "corvane/membership_sync/sync/synchronization_pass.hpp"

#include "corvane/base/try.hpp"
#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace corvane::membership_sync {
namespace {

// Whether the cloud's and the local files decode to the same library. Both decode by now (the
// cloud's projection was verified, the local files were checked first), so: equal trees are the
// same library, different projections (canonical encodings of the models) are not, and only
// equal projections of different trees are decoded and compared.
SyncResult<bool> same_library(const SnapshotGitStore& store, const SyncContext& context,
                              const VerifiedCloudHead& cloud) {
  const std::string& cloud_revision = cloud.baseline.accepted.revision;
  const std::optional<std::string> cloud_tree = store.known_snapshot_tree(cloud_revision);
  const std::optional<std::string> local_tree = store.known_snapshot_tree(context.local_revision);
  if (cloud_tree && local_tree && *cloud_tree == *local_tree) return true;
  auto local_projection =
      tree_projection_digest(store, context.local_revision, context.local_files);
  if (local_projection && *local_projection != cloud.baseline.local_projection_digest) {
    return false;
  }
  const snapshot_format::PortableSnapshot cloud_snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot(cloud.files));
  const snapshot_format::PortableSnapshot local_snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot(context.local_files));
  return snapshot_model_eq(cloud_snapshot, local_snapshot);
}

// The three-way merge with what the store knows of each side: the local and the cloud trees by
// their revisions, the base's tree and directories computed from its files.
SyncResult<SnapshotMergeOutcome> merge_sides(const SnapshotGitStore& store,
                                             const SyncContext& context,
                                             const VerifiedCloudHead& cloud,
                                             const SnapshotFiles& base,
                                             const SnapshotTextMerger& merger) {
  SnapshotMergeSide base_side{&base};
  if (std::optional<host_services::SnapshotDirectoryIds> directories =
          host_services::snapshot_directory_ids(base)) {
    base_side.tree = directories->at("");
    const host_services::SnapshotTreeFacts facts = store.known_tree_facts(*base_side.tree);
    base_side.decodes = facts.projection_digest.has_value();
    base_side.references_clean = facts.references_clean;
    base_side.directories =
        std::make_shared<const host_services::SnapshotDirectoryIds>(std::move(*directories));
  }
  const std::string& cloud_revision = cloud.baseline.accepted.revision;
  const SnapshotMergeSide local_side =
      merge_side_of(store, context.local_revision, context.local_files);
  const SnapshotMergeSide remote_side = merge_side_of(store, cloud_revision, cloud.files);
  SnapshotSideMerge merged =
      CORVANE_TRY(merge_snapshot_sides(base_side, local_side, remote_side, merger));
  const SnapshotMergeSide* kept = merged.shortcut == SnapshotMergeShortcut::local    ? &local_side
                                  : merged.shortcut == SnapshotMergeShortcut::remote ? &remote_side
                                                                                     : nullptr;
  if (kept && kept->tree &&
      std::holds_alternative<SnapshotMergeOutcome::Merged>(merged.outcome.outcome)) {
    host_services::SnapshotTreeFacts facts;
    facts.references_clean = true;
    store.remember_tree_facts(*kept->tree, facts);
  }
  return std::move(merged.outcome);
}

}  // namespace

SyncResult<SyncOutcome> run_synchronization(SnapshotSyncServices& services,
                                            const SnapshotSyncBinding& binding,
                                            const SyncCredential& credential,
                                            const SnapshotFiles& local_files, std::int64_t now) {
  const SyncContext context =
      CORVANE_TRY(prepare_sync_context(services, binding, credential, local_files, now));
  SnapshotGitStore& store = *services.git_store;
  if (auto pending = CORVANE_TRY(store.read_pending_sync()); pending && pending->reviewed) {
    return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::ReviewRequired));
  }

  std::optional<VerifiedCloudHead> cloud =
      CORVANE_TRY(verify_cloud_head(store, context, context.git_head, context.cloud_head));
  if (!cloud) {
    return publish_candidate(services, context, context.local_revision, local_files, std::nullopt);
  }
  const SnapshotAcceptance remote = cloud->baseline.accepted;

  // Settles a record that an earlier pass left behind, or refuses another binding's or device's.
  CORVANE_TRY(pending_sync_basis(services, context, remote.revision));

  const bool base_first =
      (!context.baseline && !services.stores.empty()) ||
      (context.baseline && context.baseline->binding.generation < binding.generation);
  if (base_first && !CORVANE_TRY(merge_base_tree(services, context, remote.revision))) {
    return SyncOutcome{SyncOutcome::InitializationRequired{context.local_revision, remote}};
  }

  if (CORVANE_TRY(same_library(store, context, *cloud))) {
    CORVANE_TRY(
        services.baseline_store->save_sync_baseline_port(context.baseline, cloud->baseline));
    CORVANE_TRY(settle_pending_sync(services, binding));
    return SyncOutcome{SyncOutcome::Confirmed{std::move(cloud->baseline)}};
  }

  const std::optional<SnapshotFiles> base =
      CORVANE_TRY(merge_base_tree(services, context, remote.revision));
  if (!base) {
    return SyncOutcome{SyncOutcome::InitializationRequired{context.local_revision, remote}};
  }
  SnapshotMergeOutcome merged =
      CORVANE_TRY(merge_sides(store, context, *cloud, *base, *services.text_merger));
  if (auto* conflicts = std::get_if<SnapshotMergeOutcome::Conflicts>(&merged.outcome)) {
    return SyncOutcome{
        SyncOutcome::Conflicts{context.local_revision, remote, std::move(conflicts->conflicts)}};
  }
  const SnapshotFiles& merged_files = std::get<SnapshotMergeOutcome::Merged>(merged.outcome).files;
  return publish_merge(services, context, cloud->baseline, merged_files, cloud->files);
}

}  // namespace corvane::membership_sync
