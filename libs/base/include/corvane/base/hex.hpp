// Lowercase hexadecimal text of bytes, and its parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::base {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// Parses hexadecimal digits of either case; nullopt for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// A hexadecimal digit of either case.
bool is_hex_digit(char c);

// True when `text` is exactly `length` lowercase hexadecimal digits.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace corvane::base
