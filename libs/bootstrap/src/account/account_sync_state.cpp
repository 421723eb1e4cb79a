/*
 * Shares the stop signal and the last failed owner between threads, each under its own mutex, so a
 * long wait for the next pass does not block owner queries.
 */
#include "corvane/bootstrap/account/account_sync_state.hpp"

namespace corvane::bootstrap {

void AccountSyncState::request_stop() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it just before the change and
    // then sleeping through the notification.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
}

bool AccountSyncState::stopping() const {
  std::lock_guard lock(stop_mutex_);
  return stopping_;
}

bool AccountSyncState::wait_next_pass(std::chrono::seconds delay) {
  std::unique_lock lock(stop_mutex_);
  // A spurious wake-up waits on until the deadline.
  return !woken_.wait_for(lock, delay, [this] { return stopping_; });
}

std::optional<sync_contracts::SnapshotSyncOwner> AccountSyncState::failed_owner() const {
  std::lock_guard lock(owner_mutex_);
  return failed_owner_;
}

void AccountSyncState::set_failed_owner(std::optional<sync_contracts::SnapshotSyncOwner> owner) {
  std::lock_guard lock(owner_mutex_);
  failed_owner_ = std::move(owner);
}

// Only one owner is remembered: after A fails, a success of B changes nothing, a success of A
// clears it, and a failure of B replaces A.
void AccountSyncState::settle_failed_owner(const sync_contracts::SnapshotSyncOwner& owner,
                                           bool written) {
  std::lock_guard lock(owner_mutex_);
  if (!written) {
    failed_owner_ = owner;
  } else if (failed_owner_ && *failed_owner_ == owner) {
    failed_owner_.reset();
  }
}

bool AccountSyncState::is_failed_owner(const sync_contracts::SnapshotSyncOwner& owner) const {
  std::lock_guard lock(owner_mutex_);
  return failed_owner_ && *failed_owner_ == owner;
}

}  // namespace corvane::bootstrap
