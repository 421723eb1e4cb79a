// UTF-8 validation, decoding and encoding, and the Unicode White_Space property.
//
// Validation is strict: overlong forms, surrogate code points (U+D800–U+DFFF), values above
// U+10FFFF and truncated sequences are refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::base {

struct Utf8Error {
  // Number of leading bytes that form valid UTF-8.
  std::size_t valid_up_to = 0;
};

// nullopt when `bytes` is valid UTF-8, else where the first invalid sequence starts.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point that starts at `position` and advances it; nullopt (position
// unchanged) at an invalid or truncated sequence or at the end.
std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t& position);

// Appends the UTF-8 form of `code_point` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// `text` with every invalid byte replaced by U+FFFD, one replacement per byte.
std::string replace_invalid_utf8(std::string_view text);

// Unicode's White_Space property (Unicode 15): the code points str::trim-like operations strip.
bool is_unicode_white_space(char32_t code_point);

// `text` without leading and trailing White_Space code points. `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);
std::string_view trim_start_unicode_white_space(std::string_view text);
std::string_view trim_end_unicode_white_space(std::string_view text);

}  // namespace corvane::base
