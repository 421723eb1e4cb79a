// The steps through which a reviewed operation (an applied sync review, a conflict resolution, a
// history restore) acts on the repositories and the cloud, in the only safe order: confirm that
// the cloud is still where the review saw it, pin the operation as a pending synchronization
// carrying the reviewed intent, push, wait for the service's acceptance, and after the caller's
// import move the accepted chain and clear the pending record.
//
// The operations that drive them call, per protection choice of a sync review:
//   cloudVersion     publish_cloud_version_protection, import, finish_reviewed_sync
//   localBackup      confirm_remote_unchanged, backup export, pin_reviewed_pending_sync with the
//                    cloud head as candidate, import, finish_reviewed_sync
//   directOverwrite  confirm_remote_unchanged, pin_reviewed_pending_sync with the cloud head as
//                    candidate, import, finish_reviewed_sync
// and publish_conflict_resolution or publish_history_restore in place of the first step for the
// other two operations.
//
// Nothing here rolls back: a commit, a pin or a push stays when a later step fails, and the next
// synchronization completes or clears what was pinned. Every write is a compare-and-swap against
// what the same step read. Blocks its thread; holds no lock and starts no thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/membership_sync/backup/backup_records.hpp"
#include "corvane/membership_sync/history/history_candidate.hpp"
#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/membership_sync/sync/review_preparation.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotReviewedSyncIntent;

// The cloud-version protection of a sync review, once published.
struct CloudVersionPublication {
  // The baseline of the accepted retaining commit.
  SnapshotSyncBaseline baseline;
  // The commit that keeps the local state in the cloud history.
  std::string protected_revision;

  friend bool operator==(const CloudVersionPublication&, const CloudVersionPublication&) = default;
};

inline constexpr std::string_view k_protect_local_message =
    "Protect local state before cloud restore";
inline constexpr std::string_view k_retain_cloud_message =
    "Retain current cloud state after local protection";
inline constexpr std::string_view k_resolve_conflicts_message =
    "Resolve account synchronization conflicts";

// The access record of the basis' cloud binding, once the Git remote's main branch and the
// service's head are both exactly the reviewed cloud head, in the same account and generation
// ("snapshot_git_remote_changed" otherwise). A credential of another account is
// "snapshot_remote_binding_mismatch" before anything is asked.
SyncResult<SnapshotRemoteAccess> confirm_remote_unchanged(SnapshotSyncServices& services,
                                                          const SyncReviewBasis& basis,
                                                          const SyncCredential& credential);

// Pins the pending synchronization (formatVersion 2) of `candidate` under `intent`, against the
// record read just before ("snapshot_git_head_changed" when it changed in between).
SyncResult<void> pin_reviewed_pending_sync(SnapshotSyncServices& services,
                                           const SyncReviewBasis& basis,
                                           const SyncCredential& credential,
                                           const std::string& candidate,
                                           const SnapshotReviewedSyncIntent& intent);

// Keeps the reviewed local state in the cloud history: a protection commit of the local tree on
// the cloud head (and the local revision), then a commit of the cloud files on it, published as
// the new cloud head. The local tree must still have the reviewed digest
// ("snapshot_sync_baseline_content_mismatch").
SyncResult<CloudVersionPublication> publish_cloud_version_protection(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& credential,
    std::int64_t time, const SourceMappings& mappings);

// Publishes the resolved files as one commit on the local revision and the cloud head.
SyncResult<SnapshotSyncBaseline> publish_conflict_resolution(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& credential,
    const SnapshotFiles& resolved, std::int64_t time, const SnapshotReviewedSyncIntent& intent);

// Publishes a restore candidate under its intent ("snapshot_baseline_invalid" without one), once
// the service still describes `chosen` the same way ("snapshot_history_version_unavailable") and
// the candidate's tree has the version's digest ("snapshot_sync_remote_content_mismatch").
// `progress` records the candidate once pinned and the acceptance once confirmed.
SyncResult<SnapshotSyncBaseline> publish_history_restore(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& credential,
    const SnapshotHistoryRemote& history, const SnapshotHistoryLookup& chosen,
    const HistoryRestoreCandidate& candidate, SnapshotHistoryRestoreProgress& progress);

// After the import stored `baseline`: the pending record must be the reviewed one of its binding
// and accepted revision, and the stored baseline exactly `baseline` ("snapshot_baseline_stale"
// otherwise, with nothing changed); then the account branch moves to the accepted revision and
// the pending record is cleared.
SyncResult<void> finish_reviewed_sync(SnapshotSyncServices& services,
                                      const SnapshotSyncBaseline& baseline);

// The local revision, then the cloud head's when it is another.
std::vector<std::string> snapshot_commit_parents(const SyncReviewBasis& basis);

}  // namespace corvane::membership_sync
