// One synchronization of the account library: this device's library and settings and the
// account's cloud repository brought to an agreed state, or the reason why that needs the user.
// It never merges or imports on its own unless no decision is needed: it finishes first a
// reviewed operation an earlier run left pending, then runs the ordinary pass, and imports the
// cloud state at once only when only the cloud moved and the device has synchronized before.
//
// What it leaves behind is written by the steps it calls, in this order: the binding's
// generation, the pass's commits, pinned records and pushes, and, for a completed operation or
// an automatic application, the import of the library together with its new baseline, after
// which the account branch moves and the pending record is cleared. A failure between the
// import and that last step leaves the record pinned for the next run; a failure before the
// import leaves the library as it was, the protection where it was made, and the error carries
// the protection's receipt. Nothing is retried but an automatic application that found the
// library changed after the pass read it, which took nothing in: the pass reads the library
// again, once. Blocks its thread, one call on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "corvane/membership_sync/apply/snapshot_application.hpp"
#include "corvane/membership_sync/services/sync_outcome.hpp"
#include "corvane/membership_sync/sync/reviewed_resumption.hpp"

namespace corvane::membership_sync {

// What every account-sync operation is handed by the facade for one call.
struct AccountSyncServices {
  // The device: capture, export reader, import preparation and import.
  std::shared_ptr<SnapshotSyncPorts> ports;
  // The repository side: the binding's repository, the network, the probe, the merger.
  SnapshotSyncServices git;
  // The sync tables of the state database (the same store as `git`'s).
  std::shared_ptr<SyncBaselineStore> baseline_store;
  std::shared_ptr<const SignedInSessionSource> sessions;
};

template <typename T>
using AccountSyncResult = std::expected<T, AccountSyncError>;

// How many synchronizations may follow the completion of a resumed operation, or an automatic
// application refused because the library changed under it, within one call. Completing the
// operation clears its record, so the one that follows meets none; should it meet one again,
// it completes that too and stops there rather than run without end.
inline constexpr int k_sync_follow_ups = 1;

// In order: the binding's rules ("snapshot_baseline_invalid"), the signed-in account is the
// binding's ("snapshot_baseline_stale"), the shared preconditions, the local projection, then
// the pending reviewed operation, then the pass. `now` is in seconds since 1970.
AccountSyncResult<SyncOutcome> synchronize_membership(AccountSyncServices& services,
                                                      const SnapshotSyncBinding& binding,
                                                      const SyncCredential& identity,
                                                      std::uint64_t now);

// What every account-sync operation checks first: the binding's account is the identity's
// ("snapshot_baseline_invalid"), the device is still signed in (the account error; the session
// is released at once), and the binding's generation is recorded (its baseline code).
std::expected<void, SnapshotSyncStepError> check_sync_preconditions(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity);

// Imports the agreed candidate of a resumed operation and finishes it: a local backup taken as
// protection must still read back unchanged ("snapshot_sync_saved_protection_unavailable"), the
// local state must not have changed since ("snapshot_baseline_stale"). Confirmed with the
// acceptance the import recorded.
AccountSyncResult<SyncOutcome> complete_pending_import(AccountSyncServices& services,
                                                       const SyncCredential& identity,
                                                       const SnapshotFiles& local_files,
                                                       const ReviewedApplication& application);

// After an automatic application of the cloud state: the record the pass pinned is settled by
// the stored baseline, and the account branch moves to the baseline's accepted revision.
SyncResult<void> finalize_account_sync(SnapshotSyncServices& services,
                                       const SnapshotSyncBinding& binding);

// After the import of a resumed operation's candidate: the stored baseline must be `remote`
// ("snapshot_baseline_stale"); the account branch moves to the candidate and the record is
// cleared. Nothing to do without a record.
SyncResult<void> finalize_applied_import(SnapshotSyncServices& services,
                                         const SnapshotSyncBaseline& remote);

}  // namespace corvane::membership_sync
