// UUIDs: parsing of the four text forms, formatting, and generation of versions 4 and 7.
//
// Generation draws from OpenSSL's RAND_bytes and is thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::base {

class Clock;

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts the hyphenated form ("67e55044-10b1-426f-9247-bb680e5fe0c8"), the simple form
  // (32 digits), the braced form ("{…}") and the URN form ("urn:uuid:…"); hexadecimal
  // digits of either case. Anything else, including surrounding white space, is refused.
  static std::optional<Uuid> parse(std::string_view text);

  // A random (version 4) UUID.
  static Uuid new_v4();
  // A time-ordered (version 7) UUID: 48 bits of Unix milliseconds, then random bits.
  static Uuid new_v7(const Clock& clock);
  static Uuid v7_from_parts(std::uint64_t unix_millis, const std::array<std::uint8_t, 10>& random);

  const Bytes& bytes() const { return bytes_; }
  int version() const { return bytes_[6] >> 4; }
  bool is_nil() const;

  // Lowercase hyphenated form.
  std::string to_string() const;
  // Lowercase 32 digits without hyphens.
  std::string to_simple_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace corvane::base
