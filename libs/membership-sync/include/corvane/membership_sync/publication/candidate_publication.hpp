// Publication of a candidate snapshot to the account's cloud, crash-safe: before anything is
// pushed, the pending synchronization record (formatVersion 1, with its commits pinned)
// describes what is being published, so that a later pass can tell whether the push reached the
// cloud. After the push the service must confirm that it accepted exactly the candidate; then
// the new baseline is stored, or the local side is told to import the published result.
//
// Every write is a compare-and-swap against what was read just before (the pending record, the
// account branch, the cloud's main branch, the stored baseline); a concurrent writer makes the
// publication fail instead of being overwritten. Nothing is rolled back: after a failed push
// the record stays pinned for the next pass, except after a deferral or a capacity refusal
// before publication, which withdraw it. Blocks its thread.
#pragma once

#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/membership_sync/services/sync_outcome.hpp"

namespace corvane::membership_sync {

// The service's verdict on a pushed candidate, reading only: the probe must name the access
// record's account and generation ("snapshot_remote_binding_mismatch") and an accepted head
// that is the candidate ("snapshot_publication_pending" when none is, else
// "snapshot_accepted_revision_changed") with the digest of the candidate files
// ("snapshot_acceptance_content_mismatch"). The credential must be the access record's account
// with a canonical 32-byte token.
SyncResult<SnapshotAcceptance> confirm_cloud_acceptance(SnapshotRemoteProbe& probe,
                                                        const SnapshotRemoteAccess& access,
                                                        const SyncCredential& credential,
                                                        const std::string& candidate,
                                                        const SnapshotFiles& candidate_files);

// A clean merge: ApplyRequired when it is exactly the cloud's files (`merged_is_cloud`: same
// paths, contents and flags; nothing is pushed), else a merge commit "Merge account snapshots"
// on the local revision (and the cloud head), made the account head and published with the
// cloud head as the expected remote. `merged_tree`, when given, is the tree the merged files are
// known to be (a side the merge kept whole), which the commit then takes without hashing them.
SyncResult<SyncOutcome> publish_merge(SnapshotSyncServices& services, const SyncContext& context,
                                      const SnapshotSyncBaseline& cloud_baseline,
                                      const SnapshotFiles& merged_files, bool merged_is_cloud,
                                      const std::optional<std::string>& merged_tree = std::nullopt);

// Pins, pushes and confirms `candidate` (an account-branch revision holding `candidate_files`)
// over `expected_remote` (none: the cloud is empty). Confirmed when the candidate is the local
// state (the baseline stored, the record settled), ApplyRequired when the local side must
// import it, ConfirmationPending while the service has not confirmed it (or is busy).
SyncResult<SyncOutcome> publish_candidate(SnapshotSyncServices& services,
                                          const SyncContext& context, const std::string& candidate,
                                          const SnapshotFiles& candidate_files,
                                          const std::optional<std::string>& expected_remote);

}  // namespace corvane::membership_sync
