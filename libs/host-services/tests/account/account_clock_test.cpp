/*
 * Checks the real AccountClock, which hands out random secrets, Unix time in seconds and an
 * elapsed count in milliseconds. No time is faked, so the time checks are bounds, not exact
 * values.
 */
#include "corvane/host_services/account/account_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "corvane/host_services/account/base64url.hpp"

namespace corvane::host_services {
namespace account_clock_test {

TEST(AccountClock, RandomSecretsAreFreshCanonicalTokens) {
  AccountClock clock;
  const auto first = clock.random_secret();
  const auto second = clock.random_secret();
  // 32 bytes are 256 bits; at six bits a character that takes 43 characters without padding.
  EXPECT_EQ(first.view().size(), 43u);
  EXPECT_EQ(first.view().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos);
  EXPECT_TRUE(is_canonical_token(first.view()));
  EXPECT_NE(first, second);
}

TEST(AccountClock, TellsUnixTimeAndElapsedTime) {
  AccountClock clock;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The clock is read after `now`, so a second may have ticked over in between; the casts keep the
  // subtraction signed.
  EXPECT_LE(static_cast<std::int64_t>(clock.unix_time_now()) - now, 1);
  EXPECT_GE(static_cast<std::int64_t>(clock.unix_time_now()), now);
  const auto before = clock.elapsed_millis();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // sleep_for may oversleep, so only a lower bound can hold.
  EXPECT_GE(clock.elapsed_millis(), before + 5);
}

}  // namespace account_clock_test
}  // namespace corvane::host_services
