/*
 * Turns raw program output into valid UTF-8 and trims or shortens it, leaving decoding and the
 * definition of white space to the base library.
 */
#include "text_util.hpp"

#include "corvane/base/utf8.hpp"

namespace corvane::agent_detection {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    if (base::decode_utf8_at(bytes, i)) {
      out.append(bytes.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");
      // Stepping on after a replacement guarantees that the loop ends on invalid input.
      ++i;
    }
  }
  return out;
}

std::string lossy_trimmed(std::string_view bytes) {
  std::string text = lossy_utf8(bytes);
  return std::string(base::trim_unicode_white_space(text));
}

std::string first_code_points(std::string_view text, std::size_t count) {
  // Counts bytes while n counts code points, so the cut does not fall inside a character.
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    if (!base::decode_utf8_at(text, i)) break;
  }
  return std::string(text.substr(0, i));
}

bool is_blank(std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  return base::trim_unicode_white_space(text).empty();
}

}  // namespace corvane::agent_detection
