// The candidate of a history restore: an earlier version that the account service still keeps,
// looked up and proven to be that version, and the commit that makes it the next cloud head.
//
// The version is trusted only by its digest: it must be the version of the current binding's
// account and generation as the history service describes it, and its files, fetched into the
// local repository when they are not there yet, must hash to the digest the service reports.
// The restore commit holds the version's files on top of the reviewed cloud head (so the push
// that publishes it is a fast-forward) and names the version as a parent; with protection the
// current local state is first kept in a commit of its own, which then becomes the restore
// commit's first parent, so the push carries it to the cloud history.
//
// Nothing here pins, pushes or moves a reference: a failure after a commit was written leaves
// that commit in the local repository without a reference. Blocks its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/sync_contracts/history.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotHistoryLookup;

inline constexpr std::string_view k_history_protection_message =
    "Protect local state before history restore";
inline constexpr std::string_view k_history_restore_message =
    "Restore retained account synchronization version";

// The commit that becomes the cloud head when the restore is published, with the commit that
// keeps the local state (none without protection) and the intent it is published under (set
// by the apply before publication).
struct HistoryRestoreCandidate {
  std::string candidate;
  std::optional<std::string> protected_revision;
  std::optional<sync_contracts::SnapshotReviewedSyncIntent> intent;

  friend bool operator==(const HistoryRestoreCandidate&, const HistoryRestoreCandidate&) = default;
};

// A retained version of the cloud binding `cloud`, looked up through `history` (none:
// "snapshot_remote_unavailable"): the identity must be of the binding's account
// ("snapshot_remote_binding_mismatch", before anything is asked), the answer must pass the
// history checks for that account and revision, and name the binding's generation
// ("snapshot_remote_generation_changed"). The service's own refusals keep their codes
// ("snapshot_history_version_unavailable", "snapshot_history_invalid_request", ...).
SyncResult<SnapshotHistoryLookup> lookup_restore_version(const SnapshotSyncBinding& cloud,
                                                         const SyncCredential& identity,
                                                         const SnapshotHistoryRemote* history,
                                                         std::string_view revision);

// The looked-up version's files, fetched over `access` when the local repository does not hold
// them ("snapshot_git_remote_changed" when the fetch brings another revision), hashing to the
// version's digest ("snapshot_sync_remote_content_mismatch") and decoding as a valid snapshot
// (its format error).
SyncResult<SnapshotFiles> fetch_history_version_files(SnapshotSyncServices& services,
                                                      const SnapshotRemoteAccess& access,
                                                      const SyncCredential& identity,
                                                      const SnapshotHistoryLookup& lookup);

// What the restore commit is written on: the reviewed cloud head, and the local state the
// review saw (its account-branch revision and snapshot digest).
struct HistoryRestoreBase {
  std::string cloud_revision;
  std::string local_revision;
  std::string local_digest;
};

// The restore commit of `files` (which must hash to the version's digest,
// "snapshot_sync_remote_content_mismatch", and decode, its format error) on the cloud head and
// the version; with `protect_local` first the protection commit of the local revision's tree,
// which must still have the reviewed digest ("snapshot_sync_baseline_content_mismatch"), on
// the cloud head and the local revision. Parents repeat no revision; every commit is stamped
// with `time`.
SyncResult<HistoryRestoreCandidate> commit_history_restore_candidate(
    SnapshotGitStore& store, const HistoryRestoreBase& base, const SnapshotHistoryLookup& lookup,
    const SnapshotFiles& files, bool protect_local, std::int64_t time);

}  // namespace corvane::membership_sync
