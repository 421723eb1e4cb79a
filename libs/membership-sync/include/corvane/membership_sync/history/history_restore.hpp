// Restoring an earlier version of the account library that the service still keeps: a review
// whose candidate is the chosen version instead of the cloud head, previewed, bound to that
// version by its restore token, and applied with the protection the user chose for the current
// local state (kept as a version in the cloud, written to a new backup folder, or none).
//
// The apply prepares everything again and goes on only with the same revision, token and
// mappings, on this device and account, while the local state and the stored baseline are
// still the preview's; after a local backup was written it checks all of that once more, so an
// edit made meanwhile is refused and the backup stays. It then writes the restore commit on the
// cloud head (after the protection commit for a cloud version), publishes it under the
// reviewed intent, imports it with its new baseline and moves the account branch. Every
// failure after the first checks carries how far the restore got.
//
// The preview writes only what observing the sync state writes (the generation, a commit of
// the local state on the account branch, the fetched cloud head and version). A stop after the
// publication pinned its pending synchronization is completed by the next synchronization.
// Blocks its thread; one call on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/membership_sync/conflicts/sync_conflicts.hpp"
#include "corvane/membership_sync/history/history_candidate.hpp"

namespace corvane::membership_sync {

struct PreparedHistoryRestore {
  // The import of the chosen version, prepared for this device.
  PreparedSnapshotImport prepared;
  SnapshotSyncReview record;
  // The local state and cloud head the restore was prepared against.
  SyncReviewBasis state;
  SnapshotHistoryLookup lookup;
  // The chosen version's files.
  SnapshotFiles candidate_files;
};

// The chosen version for the basis' cloud: looked up, confirmed against an unchanged cloud head,
// fetched and proven by its digest.
struct HistoryVersionSnapshot {
  SnapshotHistoryLookup lookup;
  SnapshotFiles files;
};
SyncResult<HistoryVersionSnapshot> read_history_version_snapshot(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& identity,
    const SnapshotHistoryRemote* history, const std::string& revision);

// The shared preconditions, the local projection, the review basis (no cloud state:
// "snapshot_sync_cloud_state_required"), the chosen version, and, while the signed-in session
// is held, its import prepared for this device (the local state must still be the
// projection's, "snapshot_baseline_stale") with the review record and restore token checked.
ReviewResult<PreparedHistoryRestore> prepare_history_restore(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity, const SnapshotHistoryRemote* history,
    const std::string& revision, const SourceMappings& mappings, std::int64_t now);

ReviewResult<std::string> history_restore_token(const PreparedHistoryRestore& prepared);

ReviewResult<SnapshotHistoryRestorePreview> build_history_restore(
    const PreparedHistoryRestore& prepared);

ReviewResult<SnapshotHistoryRestorePreview> preview_history_restore(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity, const SnapshotHistoryRemote* history,
    const std::string& revision, const SourceMappings& mappings, std::int64_t now);

// Another revision, token or mappings than the preview's, another device or account:
// "confirmation_required"; a local state or stored baseline that moved: "snapshot_baseline_stale".
ReviewResult<void> check_restore_request(AccountSyncServices& services,
                                         const PreparedHistoryRestore& prepared,
                                         const SyncCredential& identity,
                                         const std::string& revision,
                                         const SnapshotSyncReviewRequest& request);

// Applies a restore prepared with the request's revision and mappings; `progress` follows the
// local backup.
ReviewResult<SnapshotApplyOutcome> apply_history_restore(
    AccountSyncServices& services, const PreparedHistoryRestore& prepared,
    const SyncCredential& identity, const SnapshotHistoryRemote* history,
    const std::string& revision, const SnapshotSyncReviewRequest& request, std::int64_t now,
    const BackupProgressObserver& progress = {});

}  // namespace corvane::membership_sync
