/*
 * Gathers what a user needs to review a synchronization or to resolve its conflicts, and merges
 * the answers. Both preparations pair the local context with a verified cloud head; the conflict
 * variant adds the merge base and the local files. Its result is then the input of the resolution
 * step, which works on those file trees and does not read the store again.
 */
#include "corvane/membership_sync/sync/review_preparation.hpp"

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace {

// Both halves are kept whole until basis_of takes them apart, since finding the merge base needs
// the context and the cloud revision together.
struct PreparedSides {
  SyncContext context;
  VerifiedCloudHead cloud;
};

// The context comes first because it supplies the git head and the cloud head that
// verify_cloud_head works on.
SyncResult<PreparedSides> prepare_sides(SnapshotSyncServices& services,
                                        const SnapshotSyncBinding& binding,
                                        const SyncCredential& credential,
                                        const SnapshotFiles& local_files, std::int64_t now) {
  SyncContext context =
      CORVANE_TRY(prepare_sync_context(services, binding, credential, local_files, now));
  std::optional<VerifiedCloudHead> cloud = CORVANE_TRY(
      verify_cloud_head(*services.git_store, context, context.git_head, context.cloud_head));
  // No verified head is not an error of the check itself, but a review has nothing to compare
  // against without one.
  if (!cloud) {
    return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::CloudStateRequired));
  }
  return PreparedSides{std::move(context), std::move(*cloud)};
}

// Takes the sides by value and moves their parts out, so callers must read whatever else they need
// beforehand. The cloud's baseline precedes the context's own in the result.
SyncReviewBasis basis_of(PreparedSides sides) {
  return SyncReviewBasis{std::move(sides.context.local_revision),
                         snapshot_format::snapshot_digest(*sides.context.local_files),
                         std::move(sides.cloud.baseline), std::move(sides.context.baseline),
                         std::move(sides.cloud.files)};
}

}  // namespace

SyncResult<SyncReviewBasis> prepare_review_context(SnapshotSyncServices& services,
                                                   const SnapshotSyncBinding& binding,
                                                   const SyncCredential& credential,
                                                   const SnapshotFiles& local_files,
                                                   std::int64_t now) {
  return basis_of(CORVANE_TRY(prepare_sides(services, binding, credential, local_files, now)));
}

SyncResult<SyncConflictContext> prepare_conflict_context(SnapshotSyncServices& services,
                                                         const SnapshotSyncBinding& binding,
                                                         const SyncCredential& credential,
                                                         const SnapshotFiles& local_files,
                                                         std::int64_t now) {
  PreparedSides sides = CORVANE_TRY(prepare_sides(services, binding, credential, local_files, now));
  // Must run before basis_of, which moves the baselines and the cloud files out of the sides.
  std::optional<SnapshotFiles> base =
      CORVANE_TRY(merge_base_tree(services, sides.context, sides.cloud.baseline.accepted.revision));
  // Without a common base a three-way merge cannot tell which side made a change.
  if (!base) return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::MergeBaseRequired));
  // A copy, taken while the context is still intact; the basis itself carries just the digest of
  // these files.
  SnapshotFiles local = *sides.context.local_files;
  return SyncConflictContext{basis_of(std::move(sides)), std::move(*base), std::move(local)};
}

// Expects a context from prepare_conflict_context. The trees go in as base, local, cloud, and
// swapping the last two would reverse the meaning of a choice between sides. A merger error is
// wrapped as a sync error.
SyncResult<ConflictResolutionOutcome> resolve_prepared_conflicts(
    const SnapshotSyncServices& services, const SyncConflictContext& context,
    std::span<const SnapshotConflictResolution> resolutions) {
  auto resolved =
      resolve_conflicts_for_apply(context.base_files, context.local_files,
                                  context.basis.cloud_files, *services.text_merger, resolutions);
  if (!resolved) return std::unexpected(SnapshotSyncError(std::move(resolved.error())));
  return std::move(*resolved);
}

}  // namespace corvane::membership_sync
