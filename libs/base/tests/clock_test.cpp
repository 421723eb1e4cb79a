/*
 * Checks the clock conversions on a hand-moved clock, and the system clock against a fixed lower
 * bound.
 */
#include <gtest/gtest.h>

#include "corvane/base/clock.hpp"

namespace corvane::base {
namespace clock_test {

TEST(Clock, ManualClockStandsStillUntilMoved) {
  ManualClock clock(5'000);
  EXPECT_EQ(clock.unix_millis(), 5'000);
  EXPECT_EQ(clock.unix_seconds(), 5);
  clock.advance_millis(1'500);
  EXPECT_EQ(clock.unix_millis(), 6'500);
  clock.set_unix_millis(-1);
  // A time before the epoch stays negative; the clock does not clamp it.
  EXPECT_EQ(clock.unix_millis(), -1);
}

TEST(Clock, SystemClockIsAfter2024) {
  EXPECT_GT(SystemClock::instance().unix_millis(), 1'704'067'200'000);
}

}  // namespace clock_test
}  // namespace corvane::base
