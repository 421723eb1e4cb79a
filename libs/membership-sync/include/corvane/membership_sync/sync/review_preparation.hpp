// What a reviewed operation is prepared against: the local snapshot committed on the account
// branch, the cloud head checked by its digest, the baseline the device last agreed on and, for
// a conflict resolution, the files the three-way merge starts from. The previews of a sync
// review, a history restore and a conflict resolution compute their tokens from it, and their
// applies build it again and check the world against it.
//
// Nothing here writes to the cloud; the local snapshot may have been committed on the account
// branch, which stays when a later step fails. Blocks its thread; one call on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "corvane/membership_sync/merge/conflict_resolution.hpp"
#include "corvane/membership_sync/observation/sync_observation.hpp"

namespace corvane::membership_sync {

struct SyncReviewBasis {
  // The account-branch commit that holds the reviewed local snapshot.
  std::string local_revision;
  // The content digest of that snapshot.
  std::string local_digest;
  // The cloud head as reviewed, in baseline form.
  SnapshotSyncBaseline cloud;
  // The baseline current on this device when the review was prepared.
  std::optional<SnapshotSyncBaseline> previous;
  // The reviewed cloud head's files.
  SnapshotFiles cloud_files;

  friend bool operator==(const SyncReviewBasis&, const SyncReviewBasis&) = default;
};

struct SyncConflictContext {
  SyncReviewBasis basis;
  // The three-way merge base.
  SnapshotFiles base_files;
  // The local files the basis was prepared from.
  SnapshotFiles local_files;

  friend bool operator==(const SyncConflictContext&, const SyncConflictContext&) = default;
};

// The basis of a sync review or a history restore; a cloud without a snapshot for the binding
// is "snapshot_sync_cloud_state_required".
SyncResult<SyncReviewBasis> prepare_review_context(SnapshotSyncServices& services,
                                                   const SnapshotSyncBinding& binding,
                                                   const SyncCredential& credential,
                                                   const SnapshotFiles& local_files,
                                                   std::int64_t now);

// The same with the merge base, for a conflict resolution ("snapshot_sync_merge_base_required"
// when there is none).
SyncResult<SyncConflictContext> prepare_conflict_context(SnapshotSyncServices& services,
                                                         const SnapshotSyncBinding& binding,
                                                         const SyncCredential& credential,
                                                         const SnapshotFiles& local_files,
                                                         std::int64_t now);

// The prepared merge resolved with the user's answers, through the set's text merger: the
// resolved files or the conflicts still open; a resolver failure keeps its code.
SyncResult<ConflictResolutionOutcome> resolve_prepared_conflicts(
    const SnapshotSyncServices& services, const SyncConflictContext& context,
    std::span<const SnapshotConflictResolution> resolutions);

}  // namespace corvane::membership_sync
