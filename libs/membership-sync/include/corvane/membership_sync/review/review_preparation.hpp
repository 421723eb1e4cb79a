// What a reviewed operation is prepared against: the local snapshot recorded on the account
// branch, the cloud head verified by its digest, and the baseline this device last agreed on;
// for a conflict resolution also the files the three-way merge starts from. The previews and the
// applies of sync reviews, history restores and conflict resolutions build it the same way, and
// the apply steps check the world against it again.
//
// Nothing here writes to the cloud; the observation may record the binding's generation and a
// commit of the local snapshot, which stay when a later step fails. Blocks its thread.
#pragma once

#include <cstdint>
#include <span>

#include "corvane/membership_sync/merge/conflict_resolution.hpp"
#include "corvane/membership_sync/review/reviewed_apply.hpp"

namespace corvane::membership_sync {

struct ConflictContext {
  SyncReviewBasis basis;
  // The three-way merge base.
  SnapshotFiles base_files;
  SnapshotFiles local_files;

  friend bool operator==(const ConflictContext&, const ConflictContext&) = default;
};

// The observation of the three states, then the cloud head verified
// ("snapshot_sync_cloud_state_required" for a cloud that holds no snapshot yet).
SyncResult<SyncReviewBasis> prepare_review_context(SnapshotSyncServices& services,
                                                   const SnapshotSyncBinding& binding,
                                                   const SyncCredential& credential,
                                                   const SnapshotFiles& local_files,
                                                   std::int64_t now);

// The same with the merge base ("snapshot_sync_merge_base_required" when there is none).
SyncResult<ConflictContext> prepare_conflict_context(SnapshotSyncServices& services,
                                                     const SnapshotSyncBinding& binding,
                                                     const SyncCredential& credential,
                                                     const SnapshotFiles& local_files,
                                                     std::int64_t now);

// The submitted resolutions applied to the prepared merge (base, local, the basis' cloud files):
// the conflicts still open, or the resolved files. A refusal of the resolver keeps its code.
SyncResult<ConflictResolutionOutcome> resolve_prepared_conflicts(
    SnapshotSyncServices& services, const ConflictContext& context,
    std::span<const SnapshotConflictResolution> resolutions);

}  // namespace corvane::membership_sync
