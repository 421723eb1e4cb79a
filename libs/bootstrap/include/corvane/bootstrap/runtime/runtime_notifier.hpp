// How the runtime reaches the shell after background work replaced state (an account
// synchronisation): the stored settings applied to the desktop again, and every view of the page
// read again. The shell implements the notifier and hands it over with the first request for the
// user-interface contributions; the runtime keeps the first one it is given.
//
// Thread-safe: the notifier is called from background threads; `AccountSyncStart` is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace corvane::bootstrap {

class RuntimeNotifier {
 public:
  virtual ~RuntimeNotifier() = default;
  // False when the settings could not be applied (or nothing is left to apply them to).
  virtual bool reapply_settings() = 0;
  virtual void invalidate_all() = 0;
};

// The start-once state of the background account synchronisation.
class AccountSyncStart {
 public:
  // True for the first call only, which keeps `notifier`.
  bool begin(std::shared_ptr<RuntimeNotifier> notifier) {
    if (started_.exchange(true)) return false;
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
    return true;
  }
  bool started() const { return started_.load(); }
  std::shared_ptr<RuntimeNotifier> notifier() const {
    std::lock_guard lock(mutex_);
    return notifier_;
  }

 private:
  std::atomic<bool> started_{false};
  mutable std::mutex mutex_;
  std::shared_ptr<RuntimeNotifier> notifier_;
};

}  // namespace corvane::bootstrap
