/*
 * Validates, decodes, encodes, repairs and trims UTF-8 text. Reading goes through one strict
 * decoder, which answers a sequence length or 0, and the callers decide what a failure means:
 * validation reports its offset, repair substitutes a character, and trimming stops. Positions are
 * byte offsets throughout, and the trimming functions return views into the caller's text, so that
 * text must outlive them.
 */
#include "corvane/base/utf8.hpp"

#include <cstdint>

namespace corvane::base {
namespace {

// Length of the sequence that starts at `position` and its code point, or 0 when invalid.
std::size_t decode(std::string_view bytes, std::size_t position, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t size = bytes.size();
  std::uint8_t lead = byte(position);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xe0) == 0xc0) {
    // `minimum` is the smallest code point that needs this length. It exposes overlong forms: C0
    // AF decodes to 0x2F, which is below 0x80 and so is refused.
    length = 2, value = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, value = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the continuation bytes without checking the end again.
  if (position + length > size) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t next = byte(position + i);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  // Surrogates and values above 0x10FFFF fit the bit pattern but are not scalar values, so they
  // need this check of their own.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  code_point = value;
  return length;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<std::uint8_t>(bytes[position]) < 0x80) {
      ++position;
      continue;
    }
    char32_t code_point;
    std::size_t length = decode(bytes, position, code_point);
    // `position` still points at the lead byte of the bad sequence, so it is also the length of
    // the valid prefix.
    if (length == 0) return Utf8Error{position};
    position += length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes).has_value(); }

// Moves `position` past the sequence on success and leaves it alone otherwise. No value means
// either the end of the text or an invalid sequence, so a caller that goes on must step forward
// itself.
std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t& position) {
  if (position >= bytes.size()) return std::nullopt;
  char32_t code_point;
  std::size_t length = decode(bytes, position, code_point);
  if (length == 0) return std::nullopt;
  position += length;
  return code_point;
}

// Expects a Unicode scalar value, as the range is not checked here. U+00E9 takes the two-byte
// branch: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string replace_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    if (auto code_point = decode_utf8_at(text, position)) {
      append_utf8(out, *code_point);
    } else {
      append_utf8(out, U'\uFFFD');
      // Stepping a single byte, not a whole sequence, retries the bytes after a bad lead, so a
      // valid character right behind it survives.
      ++position;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000a:
    case 0x000b:
    case 0x000c:
    case 0x000d:
    case 0x0020:
    case 0x0085:
    case 0x00a0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

std::string_view trim_start_unicode_white_space(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t next = position;
    auto c = decode_utf8_at(text, next);
    if (!c || !is_unicode_white_space(*c)) break;
    position = next;
  }
  return text.substr(position);
}

std::string_view trim_end_unicode_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t position = start;
    auto c = decode_utf8_at(text.substr(0, end), position);
    // `position != end` catches stray continuation bytes: in "a" followed by 80, the step back
    // lands on "a", which decodes to one byte and ends short of `end`, so trimming stops.
    if (!c || position != end || !is_unicode_white_space(*c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  return trim_end_unicode_white_space(trim_start_unicode_white_space(text));
}

}  // namespace corvane::base
