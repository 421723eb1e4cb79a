// A mutex that remembers a holder left by an exception, the rule the state store applies to its
// connection lock: a guard destroyed while an exception is leaving its holder marks the mutex
// poisoned, and the exception goes on to the caller (nothing here catches it). What a poisoned
// mutex means is its owner's choice: the provider operation locks refuse every later holder,
// the preview map is emptied, the update result cache stays unavailable.
//
// Thread-safety: any thread; a guard belongs to the thread that took it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace corvane::discovery {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Unlocks; poisons first when an exception is leaving the holder.
    ~Guard();

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& mutex);

    PoisonableMutex* mutex_;
    int exceptions_on_entry_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the mutex, poisoned or not.
  Guard lock();
  // Waits at most `wait`; none when another holder kept it that long.
  std::optional<Guard> try_lock_for(std::chrono::milliseconds wait);
  bool poisoned() const { return poisoned_.load(); }
  // For an owner that repaired what the mutex guards; call while holding it.
  void clear_poison() { poisoned_.store(false); }

 private:
  std::timed_mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace corvane::discovery
