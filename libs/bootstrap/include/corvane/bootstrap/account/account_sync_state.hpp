// What the account synchronisation of one runtime shares between the background worker, the
// synchronisations and the exit: the stop request that ends the worker's waits (set once at
// exit, never cleared), whether the worker was started and whether its last start failed, the
// sync owner whose last outcome could not be written to its activity record, and the
// synchronisation under way, which a second one joins.
//
// Thread-safe: the stop request and the owner slot each have their own lock, held only to read
// or change them; waking the waiters happens after the lock is let go; the worker flags are
// atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>

#include "corvane/bootstrap/account/joined_run.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::bootstrap {

class AccountSyncState {
 public:
  // Sets the stop request and wakes every waiter. Idempotent.
  void request_stop();
  bool stopping() const;
  // Waits `delay`, ended early by a stop request: true when the time passed without one, false
  // when a stop was requested before or during the wait.
  bool wait_next_pass(std::chrono::seconds delay);

  // True once a background worker was started (or is being started); at most one per runtime.
  std::atomic<bool> started{false};
  // True after the last attempt to start the background worker failed.
  std::atomic<bool> unavailable{false};

  std::optional<sync_contracts::SnapshotSyncOwner> failed_owner() const;
  void set_failed_owner(std::optional<sync_contracts::SnapshotSyncOwner> owner);
  // After a synchronisation of `owner` was recorded: a written record clears the slot when it
  // holds that owner (another owner's stays); a record that could not be written puts the owner
  // in the slot.
  void settle_failed_owner(const sync_contracts::SnapshotSyncOwner& owner, bool written);
  bool is_failed_owner(const sync_contracts::SnapshotSyncOwner& owner) const;

  // The synchronisation running now: the background pass and "Synchronize now" share it, so
  // the repository's lock is never met by a second pass of this runtime.
  JoinedRun<std::expected<host_services::SnapshotSyncReport, ServiceError>> passes;

 private:
  mutable std::mutex stop_mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;

  mutable std::mutex owner_mutex_;
  std::optional<sync_contracts::SnapshotSyncOwner> failed_owner_;
};

}  // namespace corvane::bootstrap
