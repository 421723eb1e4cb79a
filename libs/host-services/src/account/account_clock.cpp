#include "corvane/host_services/account/account_clock.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "corvane/host_services/account/base64url.hpp"

namespace corvane::host_services {

std::uint64_t AccountClock::unix_time_now() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t AccountClock::elapsed_millis() const {
  const auto elapsed = std::chrono::steady_clock::now() - created_;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

platform::SecretText AccountClock::random_secret() const {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without the system's random generator no secret of this client could be trusted.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  platform::SecretText secret(base64url_encode(bytes));
  platform::wipe_bytes(bytes.data(), bytes.size());
  return secret;
}

}  // namespace corvane::host_services
