// Base64 with the URL-safe alphabet ("A"-"Z", "a"-"z", "0"-"9", "-", "_") and no padding, as
// the account service's tokens and the installation key use it; and the standard alphabet with
// padding, as content security policy hashes use it.
//
// Decoding is canonical: padding, characters outside the alphabet, a length that leaves a
// single character over, and set bits in the last character that carry no data are all
// refused, so every byte string has exactly one accepted text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host_services {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
// RFC 4648 section 4: "+" and "/", padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of a canonical text, or nullopt.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// True when `text` is the canonical form of exactly 32 bytes (43 characters). The decoded
// bytes are wiped before this returns.
bool is_canonical_token(std::string_view text);

}  // namespace corvane::host_services
