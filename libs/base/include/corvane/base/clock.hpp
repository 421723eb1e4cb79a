// An injectable wall clock, so behaviour that depends on the time can be tested.
//
// SystemClock is thread-safe; ManualClock is thread-safe for concurrent reads and sets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;

  std::int64_t unix_millis() const;
  std::int64_t unix_seconds() const;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  // The process-wide instance.
  static const SystemClock& instance();
};

// A clock that stands still until moved, for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_millis = 0) : millis_(unix_millis) {}
  std::chrono::system_clock::time_point now() const override;
  void set_unix_millis(std::int64_t millis) { millis_.store(millis); }
  void advance_millis(std::int64_t delta) { millis_.fetch_add(delta); }

 private:
  std::atomic<std::int64_t> millis_;
};

}  // namespace corvane::base
