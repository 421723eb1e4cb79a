// The one source of time and of random secrets for the sign-in and session code: Unix time in
// whole seconds, milliseconds elapsed on the monotonic clock since the clock was made, and new
// 43-character secrets (32 random bytes in URL-safe Base64). Shared by every worker thread;
// the calls keep no mutable state. Tests substitute their own by overriding the three calls.
#pragma once

#include <chrono>
#include <cstdint>

#include "corvane/platform/credentials/secret_buffer.hpp"

namespace corvane::host_services {

class AccountClock {
 public:
  AccountClock() : created_(std::chrono::steady_clock::now()) {}
  virtual ~AccountClock() = default;

  // Seconds since 1970-01-01 00:00:00 UTC; 0 while the system clock is set before it.
  virtual std::uint64_t unix_time_now() const;
  // Saturating at 2^64 - 1; 0 should the monotonic clock ever read earlier than at creation.
  virtual std::uint64_t elapsed_millis() const;
  // 32 bytes from the operating system's random generator, encoded; the raw bytes are wiped.
  virtual platform::SecretText random_secret() const;

 private:
  std::chrono::steady_clock::time_point created_;
};

}  // namespace corvane::host_services
