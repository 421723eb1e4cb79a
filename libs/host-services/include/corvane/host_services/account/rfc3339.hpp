// RFC 3339 date-times, as the sync service writes its acceptance times: a date, "T" (or "t" or a
// space), a time with seconds and an optional fraction of up to nine digits, and "Z" (or "z") or
// a numeric offset. Leap seconds are refused. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::host_services {

// The instant as whole seconds since 1970-01-01T00:00:00Z (negative before it) and the
// nanoseconds within that second.
struct Rfc3339Instant {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const Rfc3339Instant&, const Rfc3339Instant&) = default;
};

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text);

}  // namespace corvane::host_services
