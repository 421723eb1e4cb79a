// The name key and the stored form of a name, as the content contracts define them, computed
// without Unicode tables when the text is ASCII. Validation folds every path of every skill,
// most of them ASCII, several times per import; the tables' three passes over each were a fifth
// of an import. Pure functions; any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "corvane/content_contracts/names.hpp"

namespace corvane::snapshot_format::detail {

inline bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// White_Space within ASCII: tab to carriage return, and space.
inline std::string_view trim_ascii_white_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Equal to content_contracts::name_key: on ASCII the compatibility case fold only maps "A" to
// "Z" to lower case and removes nothing.
inline std::string name_key(std::string_view name) {
  if (!is_ascii(name)) return content_contracts::name_key(name);
  std::string key(trim_ascii_white_space(name));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Equal to content_contracts::normalize_name: ASCII text is its own composed form.
inline std::string normalize_name(std::string_view name) {
  if (!is_ascii(name)) return content_contracts::normalize_name(name);
  return std::string(trim_ascii_white_space(name));
}

}  // namespace corvane::snapshot_format::detail
