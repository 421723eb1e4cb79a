/*
 * Locks a mutex through a movable guard that marks it poisoned when an exception unwinds the
 * holder's scope.
 */
#include "corvane/discovery/sync/poisonable_mutex.hpp"

#include <exception>

namespace corvane::discovery {

// The mutex must already be locked; the guard only takes over the unlocking.
PoisonableMutex::Guard::Guard(PoisonableMutex& mutex)
    : mutex_(&mutex), exceptions_on_entry_(std::uncaught_exceptions()) {}

PoisonableMutex::Guard::Guard(Guard&& other) noexcept
    : mutex_(other.mutex_), exceptions_on_entry_(other.exceptions_on_entry_) {
  other.mutex_ = nullptr;
}

PoisonableMutex::Guard::~Guard() {
  if (mutex_ == nullptr) return;
  // Comparing with the count at entry ignores older exceptions: 0 then 1 poisons, 1 then 1 does
  // not.
  if (std::uncaught_exceptions() > exceptions_on_entry_) mutex_->poisoned_.store(true);
  mutex_->mutex_.unlock();
}

PoisonableMutex::Guard PoisonableMutex::lock() {
  mutex_.lock();
  return Guard(*this);
}

std::optional<PoisonableMutex::Guard> PoisonableMutex::try_lock_for(
    std::chrono::milliseconds wait) {
  if (!mutex_.try_lock_for(wait)) return std::nullopt;
  return Guard(*this);
}

}  // namespace corvane::discovery
