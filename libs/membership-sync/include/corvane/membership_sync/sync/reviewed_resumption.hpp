// Bringing an interrupted reviewed operation to an end. A sync review, a conflict resolution
// and a history restore pin a pending synchronization that carries the user's reviewed intent
// before they push or import anything; when the application stops, the network fails or the
// service has not yet confirmed the candidate, the next synchronization meets that record first.
// The resumption decides whether the candidate is agreed (the local side must import it),
// still has to be pushed or confirmed, or can no longer go on because the local state or the
// cloud moved meanwhile.
//
// The record is only read here; it is cleared by settling it (when another pass already stored
// a newer baseline) or by completing the application. Blocks its thread; one call on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/membership_sync/services/sync_outcome.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotReviewedSyncIntent;

// A reviewed operation whose candidate is agreed: the local side imports `files` and then
// finishes the operation.
struct ReviewedApplication {
  // The record being completed, with its reviewed intent.
  SnapshotPendingSync pending;
  // What completing the operation establishes: the binding, the accepted candidate and the
  // projection digest of its files.
  SnapshotSyncBaseline baseline;
  // The content digest of the local state the operation was prepared from.
  std::string local_revision_digest;
  // The candidate's files.
  SnapshotFiles files;
  // Whether a fresh synchronization must follow the completion.
  bool rerun = false;

  friend bool operator==(const ReviewedApplication&, const ReviewedApplication&) = default;
};

struct ReviewedResumption {
  // No reviewed operation to resume.
  struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
  };
  // The pass ends with this outcome (ConfirmationPending or InitializationRequired).
  struct Finished {
    SyncOutcome outcome;
    friend bool operator==(const Finished&, const Finished&) = default;
  };

  std::variant<Nothing, Finished, ReviewedApplication> value;

  friend bool operator==(const ReviewedResumption&, const ReviewedResumption&) = default;
};

// The first step of every synchronization. Nothing without a record or for a record without a
// reviewed intent, and after settling a record whose previous baseline is no longer the stored
// one. A record of another binding or a credential of another account is
// "snapshot_remote_binding_mismatch"; another device's record
// "snapshot_sync_operation_identity_changed". When the candidate is the previous baseline's
// accepted snapshot and the local state is still that baseline's, it is applied again (and a
// pass follows). Otherwise the cloud is observed: while the local state is the one the
// operation was prepared from and the cloud is at the candidate or the expected remote, the
// publication goes on; else the local files are committed and the answer is
// InitializationRequired, the record staying pinned.
SyncResult<ReviewedResumption> resume_reviewed_sync(SnapshotSyncServices& services,
                                                    const SnapshotSyncBinding& binding,
                                                    const SyncCredential& credential,
                                                    const SnapshotFiles& local_files,
                                                    std::int64_t now);

// Pushes the record's candidate unless the cloud already holds it (a history version chosen is
// checked again first), then asks the service: ConfirmationPending while it has not accepted
// the candidate or is busy, else the application of the candidate (no pass follows).
SyncResult<ReviewedResumption> continue_reviewed_publication(SnapshotSyncServices& services,
                                                             const SnapshotPendingSync& pending,
                                                             const SyncCredential& credential,
                                                             const SnapshotRemoteAccess& access,
                                                             const std::string& cloud_revision);

// A local state kept as a cloud version must still be retained by the history service in the
// binding's generation with exactly the local state the operation replaced
// ("snapshot_sync_saved_protection_unavailable"); the other protections pass.
SyncResult<void> verify_saved_cloud_protection(SnapshotSyncServices& services,
                                               const SnapshotPendingSync& pending,
                                               const SyncCredential& credential,
                                               const SnapshotReviewedSyncIntent& intent);

}  // namespace corvane::membership_sync
