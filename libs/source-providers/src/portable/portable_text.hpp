// Text rules of portable configurations: paths split into components the way this system
// splits them, and texts that another device can hold (valid UTF-8, no control character).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/utf8.hpp"

namespace corvane::source_providers::portable {

// U+0000 to U+001F and U+007F to U+009F.
inline bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Valid UTF-8 without a control character.
inline bool is_clean_text(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    auto c = base::decode_utf8_at(text, position);
    if (!c || is_control_character(*c)) return false;
  }
  return true;
}

// The names of a path split at "/", empty and "." components dropped; none when a component
// is "..".
inline std::optional<std::vector<std::string_view>> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    names.push_back(name);
  }
  return names;
}

}  // namespace corvane::source_providers::portable
