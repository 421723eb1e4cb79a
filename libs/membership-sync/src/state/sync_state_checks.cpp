/*
 * Checks recorded sync state against the Git store before a sync builds on it: the stored
 * baseline, the pending sync and the cloud's head. A revision's two digests are compared with the
 * recorded ones, taken from the facts the store remembers when it has both and otherwise worked
 * out from the files. merge_base_side draws on the pending sync and the baseline to choose what a
 * merge starts from. A failing step returns its error at once through CORVANE_TRY, so the order of
 * the steps decides which error a caller sees.
 */
#include "corvane/membership_sync/state/sync_state_checks.hpp"

#include <array>

#include "corvane/host_services/snapshot_git/store_operations.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

constexpr std::string_view k_local_snapshot_message = "Save local account snapshot";

// Both digests of the baseline hold for the files, the accepted revision's.
SyncResult<void> check_baseline_content(const SnapshotGitStore& store, const SnapshotFiles& files,
                                        const SnapshotSyncBaseline& baseline) {
  const std::string& revision = baseline.accepted.revision;
  if (tree_content_digest(store, revision, files) != baseline.accepted.snapshot_digest) {
    return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
  }
  // Files that do not decode fail here with the decoding error, not as a mismatch.
  const std::string projection = CORVANE_TRY(tree_projection_digest(store, revision, files));
  if (projection != baseline.local_projection_digest) {
    return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
  }
  return {};
}

// What the store knows of the tree of `revision` (nothing when it does not know the tree).
host_services::SnapshotTreeFacts known_facts(const SnapshotGitStore& store,
                                             const std::string& revision) {
  const std::optional<std::string> tree = store.known_snapshot_tree(revision);
  return tree ? store.known_tree_facts(*tree) : host_services::SnapshotTreeFacts{};
}

}  // namespace

// Plans the tree from the files and leaves the rest to the overload below.
SnapshotGitResult<std::string> commit_local_snapshot(SnapshotGitStore& store,
                                                     const SnapshotFiles& files,
                                                     std::int64_t time) {
  return commit_local_snapshot(store, host_services::SnapshotTreePlan(files), time);
}

// Commits the planned files on top of the account head and moves the head there. When the head
// already holds the same files, its revision is returned and nothing is written, so repeated calls
// add no empty commits. Without a head, the commit gets no parents.
SnapshotGitResult<std::string> commit_local_snapshot(SnapshotGitStore& store,
                                                     const host_services::SnapshotTreePlan& plan,
                                                     std::int64_t time) {
  const std::optional<std::string> head = CORVANE_TRY(store.read_account_head());
  std::vector<std::string> parents;
  if (head) {
    // Equal trees hold equal files; the head's tree is known when this store read or wrote it.
    const std::optional<std::string> known = store.known_snapshot_tree(*head);
    // A plan without a tree id never equals a known tree, so it counts as changed.
    const bool unchanged = known ? plan.tree() == *known
                                 : CORVANE_TRY(store.read_snapshot_tree(*head)) == plan.files();
    if (unchanged) return *head;
    parents.push_back(*head);
  }
  const std::string commit = CORVANE_TRY(
      store.write_planned_commit(plan, parents, {std::string(k_local_snapshot_message), time}));
  // The head moves only after the commit is written, so a failed write leaves it in place. `head`
  // is the value the commit was built on.
  CORVANE_TRY(store.advance_account_head(head, commit));
  return commit;
}

SyncResult<SnapshotFiles> read_baseline_files(SnapshotGitStore& store,
                                              const SnapshotSyncBaseline& baseline) {
  SnapshotFiles files = CORVANE_TRY(store.read_snapshot_tree(baseline.accepted.revision));
  CORVANE_TRY(check_baseline_content(store, files, baseline));
  return files;
}

// Returns the baseline stored for the binding once its commit, its binding and both digests have
// been checked. A binding with no stored baseline is reported as Stale.
SyncResult<SnapshotSyncBaseline> load_verified_baseline(SnapshotSyncServices& services,
                                                        const SnapshotSyncBinding& binding) {
  const std::optional<SnapshotSyncBaseline> stored =
      CORVANE_TRY(services.baseline_store->load_binding_baseline(binding));
  if (!stored) return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Stale));
  CORVANE_TRY(stored->validate());
  SnapshotGitStore& store = *services.git_store;
  const std::string& revision = stored->accepted.revision;
  // Both digests known for the revision's tree: proving the commit is all that is left to do.
  const std::optional<std::string> tree = store.known_snapshot_tree(revision);
  const host_services::SnapshotTreeFacts facts =
      tree ? store.known_tree_facts(*tree) : host_services::SnapshotTreeFacts{};
  if (facts.snapshot_digest && facts.projection_digest) {
    CORVANE_TRY(store.verify_snapshot_tree(revision));
    // Compared after the tree is verified, as on the path below, so a store error is reported
    // ahead of a mismatch.
    if (!(stored->binding == binding) ||
        *facts.snapshot_digest != stored->accepted.snapshot_digest ||
        *facts.projection_digest != stored->local_projection_digest) {
      return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
    }
    return *stored;
  }
  const SnapshotFiles files = CORVANE_TRY(store.read_snapshot_tree(revision));
  if (!(stored->binding == binding)) {
    return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
  }
  CORVANE_TRY(check_baseline_content(store, files, *stored));
  return *stored;
}

// Finishes a pending sync whose new baseline is already stored; with no record there is nothing to
// do. A record of another binding is refused as Invalid, and one whose starting point is still the
// stored baseline as Stale. With a previous baseline A, a stored A gives Stale, while a stored B
// lets the record be settled.
SyncResult<void> settle_pending_sync(SnapshotSyncServices& services,
                                     const SnapshotSyncBinding& binding) {
  SnapshotGitStore& store = *services.git_store;
  const std::optional<SnapshotPendingSync> pending = CORVANE_TRY(store.read_pending_sync());
  if (!pending) return {};
  if (!(pending->binding == binding)) {
    return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Invalid));
  }
  const SnapshotSyncBaseline stored = CORVANE_TRY(load_verified_baseline(services, binding));
  // The operation the record describes has not completed while its starting point is stored.
  if (pending->previous == stored) {
    return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Stale));
  }
  // A reviewed sync also moves the account head to the accepted revision, starting from the head
  // read just before.
  if (pending->reviewed) {
    const std::optional<std::string> head = CORVANE_TRY(store.read_account_head());
    CORVANE_TRY(store.advance_account_head(head, stored.accepted.revision));
  }
  // Cleared last, so a failure in the steps above keeps the record for a later call to settle.
  CORVANE_TRY(store.clear_pending_sync(*pending));
  return {};
}

// Gives the pair of revisions that a pending sync leaves for the next merge, provided the cloud's
// history contains it. The result is empty when there is no record, when the record was outdated
// and has just been settled, when there is no cloud revision, or when neither the candidate nor
// the fallback is part of the cloud's history.
SyncResult<std::optional<SnapshotSyncRecoveryBasis>> pending_sync_basis(
    SnapshotSyncServices& services, const SyncContext& context,
    const std::optional<std::string>& cloud_revision) {
  SnapshotGitStore& store = *services.git_store;
  const std::optional<SnapshotPendingSync> pending = CORVANE_TRY(store.read_pending_sync());
  if (!pending) return std::nullopt;
  if (!(pending->binding == context.binding)) {
    return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Invalid));
  }
  // Two missing baselines count as equal, so the record of a first sync is not outdated while no
  // baseline is stored.
  if (pending->previous != context.baseline) {
    // Outdated: a later baseline was stored since the record was pinned.
    CORVANE_TRY(settle_pending_sync(services, context.binding));
    return std::nullopt;
  }
  // Tested after the outdated case, so a record overtaken by a later baseline is settled whichever
  // device it names.
  if (pending->device_id != context.credential.device_id) {
    return sync_failure(SnapshotSyncError::Kind::OperationIdentityChanged);
  }
  if (!cloud_revision) return std::nullopt;
  const std::string& candidate = pending->candidate.text();
  // The merge base is the candidate just when the cloud revision is the candidate or descends from
  // it. In a history A, B, C with the cloud at C, candidate B gives B and matches, while a
  // candidate D that branched off at A gives A and does not.
  if (CORVANE_TRY(store.merge_base(candidate, *cloud_revision)) == candidate) {
    return SnapshotSyncRecoveryBasis{pending->local_revision, pending->candidate};
  }
  // The cloud's history does not contain the candidate, so the same test is made for the accepted
  // revision of the fallback.
  if (pending->fallback) {
    const std::string& accepted = pending->fallback->accepted_revision.text();
    if (CORVANE_TRY(store.merge_base(accepted, *cloud_revision)) == accepted) {
      return *pending->fallback;
    }
  }
  return std::nullopt;
}

// Checks that Git's head, the cloud's accepted head and the tree's digest agree, and builds a
// baseline from them without storing it. `files` is set in the result only when the files had to
// be read; verify_cloud_head reads them otherwise.
SyncResult<std::optional<CheckedCloudHead>> check_cloud_head(
    SnapshotGitStore& store, const SyncContext& context, const std::optional<std::string>& git_head,
    const std::optional<SnapshotAcceptance>& cloud_head) {
  if (!cloud_head) {
    // The cloud held a state in this generation once, or Git still shows one: it lost it.
    if (git_head) return remote_changed();
    // Only a baseline of the same generation shows a loss. With the binding at generation 4, a
    // baseline of generation 3 leads to an empty result instead of an error.
    if (context.baseline && context.baseline->binding.generation == context.binding.generation) {
      return remote_changed();
    }
    return std::nullopt;
  }
  // A missing Git head differs from every revision, so it counts as a change too.
  if (git_head != cloud_head->revision) return remote_changed();
  const std::string& revision = cloud_head->revision;
  std::optional<SnapshotFiles> files;
  std::string projection;
  if (const host_services::SnapshotTreeFacts facts = known_facts(store, revision);
      facts.snapshot_digest && facts.projection_digest) {
    // The digests of the tree's files, worked out when they were read or written.
    CORVANE_TRY(store.verify_snapshot_tree(revision));
    if (*facts.snapshot_digest != cloud_head->snapshot_digest) {
      return sync_failure(SnapshotSyncError::Kind::RemoteContentMismatch);
    }
    projection = *facts.projection_digest;
  } else {
    files = CORVANE_TRY(store.read_snapshot_tree(revision));
    if (tree_content_digest(store, revision, *files) != cloud_head->snapshot_digest) {
      return sync_failure(SnapshotSyncError::Kind::RemoteContentMismatch);
    }
    projection = CORVANE_TRY(tree_projection_digest(store, revision, *files));
  }
  SnapshotSyncBaseline baseline{context.binding, *cloud_head, std::move(projection)};
  CORVANE_TRY(baseline.validate());
  return CheckedCloudHead{std::move(baseline), std::move(files)};
}

SyncResult<std::optional<VerifiedCloudHead>> verify_cloud_head(
    SnapshotGitStore& store, const SyncContext& context, const std::optional<std::string>& git_head,
    const std::optional<SnapshotAcceptance>& cloud_head) {
  std::optional<CheckedCloudHead> checked =
      CORVANE_TRY(check_cloud_head(store, context, git_head, cloud_head));
  if (!checked) return std::nullopt;
  if (!checked->files) {
    checked->files = CORVANE_TRY(store.read_snapshot_tree(checked->baseline.accepted.revision));
  }
  return VerifiedCloudHead{std::move(checked->baseline), std::move(*checked->files)};
}

// Takes the first base that applies: the pending sync's, then the current baseline's accepted
// revision. Without a baseline, the base comes from an earlier generation if stores are
// registered, else from Git's common ancestor; a baseline of another binding also leads to an
// earlier generation. An empty result means no base was found. Otherwise at least one of revision
// and files is set.
SyncResult<std::optional<MergeBaseSide>> merge_base_side(SnapshotSyncServices& services,
                                                         const SyncContext& context,
                                                         const std::string& cloud_revision) {
  SnapshotGitStore& store = *services.git_store;
  if (auto basis = CORVANE_TRY(pending_sync_basis(services, context, cloud_revision))) {
    const std::string& revision = basis->local_revision.text();
    return MergeBaseSide{revision, CORVANE_TRY(store.read_snapshot_tree(revision))};
  }
  if (!context.baseline) {
    if (!services.stores.empty()) {
      std::optional<SnapshotFiles> files =
          CORVANE_TRY(read_earlier_generation_base(services, context));
      if (!files) return std::nullopt;
      // An earlier generation's base is passed on as files alone, with no revision to read from
      // this store.
      return MergeBaseSide{std::nullopt, std::move(files)};
    }
    const std::optional<std::string> ancestor =
        CORVANE_TRY(store.merge_base(context.local_revision, cloud_revision));
    if (!ancestor) return std::nullopt;
    return MergeBaseSide{*ancestor, CORVANE_TRY(store.read_snapshot_tree(*ancestor))};
  }
  if (!(context.baseline->binding == context.binding)) {
    std::optional<SnapshotFiles> files =
        CORVANE_TRY(read_earlier_generation_base(services, context));
    if (!files) return std::nullopt;
    return MergeBaseSide{std::nullopt, std::move(files)};
  }
  const SnapshotSyncBaseline& baseline = *context.baseline;
  const std::string& revision = baseline.accepted.revision;
  if (const host_services::SnapshotTreeFacts facts = known_facts(store, revision);
      facts.snapshot_digest && facts.projection_digest) {
    CORVANE_TRY(store.verify_snapshot_tree(revision));
    if (*facts.snapshot_digest != baseline.accepted.snapshot_digest ||
        *facts.projection_digest != baseline.local_projection_digest) {
      return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
    }
    // The remembered digests match, so the files are left unread; a caller that needs them reads
    // them from the revision.
    return MergeBaseSide{revision, std::nullopt};
  }
  return MergeBaseSide{revision, CORVANE_TRY(read_baseline_files(store, baseline))};
}

SyncResult<std::optional<SnapshotFiles>> merge_base_tree(SnapshotSyncServices& services,
                                                         const SyncContext& context,
                                                         const std::string& cloud_revision) {
  std::optional<MergeBaseSide> base =
      CORVANE_TRY(merge_base_side(services, context, cloud_revision));
  if (!base) return std::nullopt;
  // merge_base_side leaves out the files only when it gives a revision, so the revision can be
  // dereferenced here.
  if (!base->files) return CORVANE_TRY(services.git_store->read_snapshot_tree(*base->revision));
  return std::move(base->files);
}

bool snapshot_model_eq(const snapshot_format::PortableSnapshot& a,
                       const snapshot_format::PortableSnapshot& b) {
  // Decoded models hold every object and set in key order, so equal libraries compare equal
  // member by member.
  return a == b;
}

}  // namespace corvane::membership_sync
