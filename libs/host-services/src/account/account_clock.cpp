/*
 * Supplies wall-clock seconds, milliseconds from a steady clock, and random secret texts, each
 * negative time count being raised to 0.
 */
#include "corvane/host_services/account/account_clock.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>

#include "corvane/host_services/account/base64url.hpp"
#include "corvane/platform/random/random_bytes.hpp"

namespace corvane::host_services {

// A system clock set before 1970 counts negative, and the cast alone would turn -1 into
// 18446744073709551615.
std::uint64_t AccountClock::unix_time_now() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Counted from `created_` on the steady clock, so setting the system time does not shift it.
std::uint64_t AccountClock::elapsed_millis() const {
  const auto elapsed = std::chrono::steady_clock::now() - created_;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

platform::SecretText AccountClock::random_secret() const {
  std::array<std::uint8_t, 32> bytes{};
  platform::fill_random_bytes(bytes);
  platform::SecretText secret(base64url_encode(bytes));
  // The raw bytes would otherwise stay on the stack after the return.
  platform::wipe_bytes(bytes.data(), bytes.size());
  return secret;
}

}  // namespace corvane::host_services
