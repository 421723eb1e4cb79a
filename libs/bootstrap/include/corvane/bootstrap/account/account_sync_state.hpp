// What the account synchronisation of one runtime shares between the background worker, the
// synchronisations and the exit: the stop request that ends the worker's waits (set once at
// exit, never cleared), whether the worker could not be started, and the sync owner whose last
// outcome could not be written to its activity record.
//
// Thread-safe: the stop request and the owner slot each have their own lock, held only to read
// or change them; waking the waiters happens after the lock is let go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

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

  // True after the last attempt to start the background worker failed.
  std::atomic<bool> unavailable{false};

  std::optional<sync_contracts::SnapshotSyncOwner> failed_owner() const;
  void set_failed_owner(std::optional<sync_contracts::SnapshotSyncOwner> owner);

 private:
  mutable std::mutex stop_mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;

  mutable std::mutex owner_mutex_;
  std::optional<sync_contracts::SnapshotSyncOwner> failed_owner_;
};

}  // namespace corvane::bootstrap
