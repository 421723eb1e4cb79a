/*
 * Gathers what a review is decided on: the local revision and digest, the verified cloud head with
 * its files, and the previous baseline. Both prepare functions go through observe_review, which
 * fails unless there is a cloud head, and then pack the result with basis_of. Conflict preparation
 * also loads the merge base, so that resolve_prepared_conflicts can later work from the returned
 * context without observing the cloud again.
 */
#include "corvane/membership_sync/review/review_preparation.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace {

struct ObservedReview {
  SyncContext context;
  VerifiedCloudHead cloud;
};

// The context comes first because the cloud head is verified against the Git head and cloud head
// it recorded. An absent cloud head is not an empty review but the error CloudStateRequired, so
// callers can rely on ObservedReview::cloud being filled.
SyncResult<ObservedReview> observe_review(SnapshotSyncServices& services,
                                          const SnapshotSyncBinding& binding,
                                          const SyncCredential& credential,
                                          const SnapshotFiles& local_files, std::int64_t now) {
  SyncContext context =
      CORVANE_TRY(prepare_sync_context(services, binding, credential, local_files, now));
  std::optional<VerifiedCloudHead> cloud = CORVANE_TRY(
      verify_cloud_head(*services.git_store, context, context.git_head, context.cloud_head));
  if (!cloud) {
    return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::CloudStateRequired));
  }
  return ObservedReview{std::move(context), std::move(*cloud)};
}

// Takes the observation by value and empties it into the basis. Two baselines go in: the one
// verified for the cloud head becomes the cloud side, the one from the sync context becomes the
// previous state. The digest is computed from the files passed in, so these must be the same files
// the observation was made with.
SyncReviewBasis basis_of(ObservedReview observed, const SnapshotFiles& local_files) {
  return SyncReviewBasis{std::move(observed.context.local_revision),
                         snapshot_format::snapshot_digest(local_files),
                         std::move(observed.cloud.baseline), std::move(observed.context.baseline),
                         std::move(observed.cloud.files)};
}

}  // namespace

SyncResult<SyncReviewBasis> prepare_review_context(SnapshotSyncServices& services,
                                                   const SnapshotSyncBinding& binding,
                                                   const SyncCredential& credential,
                                                   const SnapshotFiles& local_files,
                                                   std::int64_t now) {
  ObservedReview observed =
      CORVANE_TRY(observe_review(services, binding, credential, local_files, now));
  return basis_of(std::move(observed), local_files);
}

SyncResult<ConflictContext> prepare_conflict_context(SnapshotSyncServices& services,
                                                     const SnapshotSyncBinding& binding,
                                                     const SyncCredential& credential,
                                                     const SnapshotFiles& local_files,
                                                     std::int64_t now) {
  ObservedReview observed =
      CORVANE_TRY(observe_review(services, binding, credential, local_files, now));
  // Has to run before basis_of, which moves the context and the cloud baseline out of observed.
  std::optional<SnapshotFiles> base = CORVANE_TRY(
      merge_base_tree(services, observed.context, observed.cloud.baseline.accepted.revision));
  // No merge base means no three-way comparison, so this is an error rather than an empty base
  // tree.
  if (!base) return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::MergeBaseRequired));
  return ConflictContext{basis_of(std::move(observed), local_files), std::move(*base), local_files};
}

SyncResult<ConflictResolutionOutcome> resolve_prepared_conflicts(
    SnapshotSyncServices& services, const ConflictContext& context,
    std::span<const SnapshotConflictResolution> resolutions) {
  // The three trees go in as base, local, cloud; swapping the last two would exchange the sides
  // that the resolutions refer to.
  return CORVANE_TRY(resolve_conflicts_for_apply(context.base_files, context.local_files,
                                                 context.basis.cloud_files, *services.text_merger,
                                                 resolutions));
}

}  // namespace corvane::membership_sync
