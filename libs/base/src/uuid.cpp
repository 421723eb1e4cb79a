/*
 * Reads UUID text into 16 bytes, writes it back in lowercase, and builds version 4 and 7 values.
 * Parsing picks the form by length and hands the bare digits to one shared reader. Generation
 * fills the bytes from the random source first and then overwrites the version and variant bits,
 * an order that must be kept.
 */
#include "corvane/base/uuid.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "corvane/base/clock.hpp"
#include "corvane/base/hex.hpp"

namespace corvane::base {
namespace {

int uuid_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 digits, allowing hyphens only at the positions of the hyphenated form when
// `hyphenated` is set.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid::Bytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int value = uuid_digit_value(c);
    // The bound on `digit` keeps the write below inside the 16 bytes whatever length a caller
    // passes.
    if (value < 0 || digit >= 32) return std::nullopt;
    // Even digits fill the high half and odd ones are merged in, which relies on the array
    // starting at zero: "67" gives 0x60, then 0x67.
    bytes[digit / 2] =
        static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return Uuid(bytes);
}

void random_bytes(std::uint8_t* out, int count) {
  // Without a working random source no identifier can be trusted to be unique.
  if (RAND_bytes(out, count) != 1) std::abort();
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  // 9 characters of prefix and 36 of hyphenated form make 45; the prefix is matched in lowercase
  // only.
  if (text.size() == 45 && text.starts_with(urn_prefix)) {
    return parse_digits(text.substr(urn_prefix.size()), true);
  }
  return std::nullopt;
}

Uuid Uuid::new_v4() {
  Bytes bytes{};
  random_bytes(bytes.data(), static_cast<int>(bytes.size()));
  // The version is the high half of byte 6 and the variant the top two bits of byte 8, leaving 122
  // random bits.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

Uuid Uuid::v7_from_parts(std::uint64_t unix_millis, const std::array<std::uint8_t, 10>& random) {
  Bytes bytes{};
  for (int i = 0; i < 6; ++i) {
    // Most significant byte first, so that comparing bytes compares times; bits above the low 48
    // are dropped.
    bytes[i] = static_cast<std::uint8_t>(unix_millis >> (8 * (5 - i)));
  }
  for (int i = 0; i < 10; ++i) bytes[6 + i] = random[i];
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x70);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

Uuid Uuid::new_v7(const Clock& clock) {
  std::array<std::uint8_t, 10> random{};
  random_bytes(random.data(), static_cast<int>(random.size()));
  auto millis = clock.unix_millis();
  // A time before 1970 becomes 0, since casting a negative count to unsigned would give a huge
  // one.
  return v7_from_parts(millis < 0 ? 0 : static_cast<std::uint64_t>(millis), random);
}

bool Uuid::is_nil() const {
  for (auto byte : bytes_) {
    if (byte != 0) return false;
  }
  return true;
}

std::string Uuid::to_simple_string() const { return to_hex(bytes_); }

std::string Uuid::to_string() const {
  std::string simple = to_simple_string();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < simple.size(); ++i) {
    // These indexes count digits without hyphens; the parser's 8, 13, 18 and 23 count the hyphens
    // too.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(simple[i]);
  }
  return out;
}

}  // namespace corvane::base
