// Character rules shared by the path, locator and validation checks.
#pragma once

#include <string_view>

#include "corvane/base/utf8.hpp"

namespace corvane::snapshot_format::detail {

// U+0000 to U+001F and U+007F to U+009F.
inline bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when the text holds a control character; text that is not UTF-8 counts as holding one,
// so nothing undecodable passes a check built on this.
inline bool has_control_character(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    // Most names are ASCII, which needs no decoding.
    if (const auto byte = static_cast<unsigned char>(text[position]); byte < 0x80) {
      if (is_control_character(byte)) return true;
      ++position;
      continue;
    }
    auto c = base::decode_utf8_at(text, position);
    if (!c || is_control_character(*c)) return true;
  }
  return false;
}

// Empty or only White_Space; text that is not UTF-8 is not blank.
inline bool is_blank(std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  return base::trim_unicode_white_space(text).empty();
}

}  // namespace corvane::snapshot_format::detail
