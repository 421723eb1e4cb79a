/*
 * Turns a clock's current time into whole Unix milliseconds or seconds; the time itself comes from
 * the system or from a millisecond counter that ManualClock holds.
 */
#include "corvane/base/clock.hpp"

namespace corvane::base {

std::int64_t Clock::unix_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

std::int64_t Clock::unix_seconds() const {
  // The cast truncates toward zero, so 1,999 ms reads as 1 second.
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

std::chrono::system_clock::time_point ManualClock::now() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::milliseconds(millis_.load())));
}

}  // namespace corvane::base
