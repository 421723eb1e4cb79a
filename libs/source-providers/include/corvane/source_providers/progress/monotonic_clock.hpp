// The monotonic time source of progress batching, injectable so that the 100 ms rule can be
// tested without sleeping.
//
// SteadyClock is stateless and thread-safe; ManualMonotonicClock is safe for concurrent reads
// and moves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane::source_providers {

class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;

  // The process-wide steady clock.
  static const MonotonicClock& steady();
};

// Stands still until moved, for tests.
class ManualMonotonicClock final : public MonotonicClock {
 public:
  time_point now() const override {
    return time_point(std::chrono::nanoseconds(nanos_.load(std::memory_order_relaxed)));
  }
  void advance(std::chrono::nanoseconds delta) {
    nanos_.fetch_add(delta.count(), std::memory_order_relaxed);
  }

 private:
  std::atomic<std::int64_t> nanos_{1'000'000'000};
};

}  // namespace corvane::source_providers
