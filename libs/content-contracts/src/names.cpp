/*
 * Turns names into comparison keys and display forms, and offers Unicode normalization and
 * lowercasing for other text. ASCII names take a short path that must agree with the table-driven
 * one in detail, which repairs invalid UTF-8, trims and then maps through utf8proc. The mapping
 * goes through one helper that accepts only valid UTF-8, so its callers repair their input first.
 * Lowercasing works apart from that: it keeps invalid bytes as they are and looks at neighbouring
 * letters for the Greek sigma.
 */
#include "corvane/content_contracts/names.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "corvane/base/utf8.hpp"

namespace corvane::content_contracts {
namespace {

// Compatibility mapping with composition is NFKC; the other flags fold case and drop
// default-ignorable characters such as the soft hyphen.
constexpr utf8proc_option_t k_name_key_options = static_cast<utf8proc_option_t>(
    UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_IGNORE | UTF8PROC_CASEFOLD);
// Pins the exact flag set, since another one would yield different keys for the same name: 2 + 4 +
// 8 + 32 + 1024 = 1070.
static_assert(k_name_key_options == 1070);

// For broken invariants only: it ends the process, so a failure a caller could handle must not
// come here.
[[noreturn]] void internal_fault(const char* what, const char* detail) {
  std::fprintf(stderr, "%s%s\n", what, detail);
  std::abort();
}

// utf8proc_map over valid UTF-8 of a known length.
std::string map_utf8(std::string_view valid, utf8proc_option_t options) {
  utf8proc_uint8_t* mapped = nullptr;
  // The length is passed and no NUL-termination flag is set, so a NUL inside the text is mapped
  // like other characters.
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped, options);
  // Running out of memory is reported as an exception. Any other error means the caller broke the
  // valid-UTF-8 precondition or the options are unsuitable.
  if (length < 0) {
    if (length == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    internal_fault("valid UTF-8 names can be case-folded: ", utf8proc_errmsg(length));
  }
  // utf8proc allocates the buffer with malloc, so it needs free. Ownership is taken before the
  // string is built, because that allocation can throw.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  std::string result(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
  if (!base::is_valid_utf8(result)) {
    internal_fault("NFKC case-folding without markers preserves UTF-8: ",
                   "invalid UTF-8 sequence in the result");
  }
  return result;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Other_Lowercase and Other_Uppercase: cased characters outside the letter categories.
constexpr std::array<Range, 31> k_other_cased = {{
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},
    {0x02E0, 0x02E4},   {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},
    {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},   {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},   {0x24B6, 0x24E9},
    {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
}};

// The letter categories alone are not enough: U+2160, the Roman numeral one, is a letter-like
// number and is found only through the range table.
bool is_cased(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      break;
  }
  for (const Range& range : k_other_cased) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Tells which characters the sigma rule looks past when it searches for a neighbouring letter,
// such as an apostrophe or a combining mark.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// The first character that is not ignorable decides, and running out of text counts as no cased
// letter. The ignorable test comes first, so a character that is both, such as U+02B0, is skipped.
template <typename Iterator>
bool case_ignorable_then_cased(Iterator begin, Iterator end) {
  for (Iterator it = begin; it != end; ++it) {
    if (!is_case_ignorable(*it)) return is_cased(*it);
  }
  return false;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// White_Space within ASCII: tab to carriage return, and space.
std::string_view trim_ascii_white_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Most names and paths are ASCII and are folded many times over (every path of every skill at
// each validation of a snapshot): there the compatibility case fold only lowers "A" to "Z" and
// removes nothing, and the text is its own composed form, so the tables are not needed.
NameKey name_key(std::string_view name) {
  // One byte of 0x80 or above sends the whole name to the tables.
  if (!is_ascii(name)) return detail::name_key_by_tables(name);
  std::string key(trim_ascii_white_space(name));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Keeps the case, unlike name_key(): " My Skill " becomes "My Skill" here and "my skill" there.
std::string normalize_name(std::string_view name) {
  if (!is_ascii(name)) return detail::normalize_name_by_tables(name);
  return std::string(trim_ascii_white_space(name));
}

namespace detail {

NameKey name_key_by_tables(std::string_view name) {
  // The trimmed view points into this string, so it has to outlive the mapping below.
  std::string valid = base::replace_invalid_utf8(name);
  std::string_view trimmed = base::trim_unicode_white_space(valid);
  // NFC then NFD cannot change what the compatibility fold yields; they are kept so the key is
  // computed the same way everywhere.
  std::string composed =
      map_utf8(trimmed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::string decomposed =
      map_utf8(composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  return map_utf8(decomposed, k_name_key_options);
}

std::string normalize_name_by_tables(std::string_view name) {
  std::string valid = base::replace_invalid_utf8(name);
  return to_nfc(base::trim_unicode_white_space(valid));
}

}  // namespace detail

// Invalid bytes are replaced first because map_utf8() aborts on them; callers may pass any bytes.
std::string to_nfc(std::string_view text) {
  return map_utf8(base::replace_invalid_utf8(text),
                  static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
}

std::string to_nfd(std::string_view text) {
  return map_utf8(base::replace_invalid_utf8(text),
                  static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
}

std::string unicode_lowercase(std::string_view text) {
  // Decode once; undecodable bytes are carried through as negative markers.
  struct Unit {
    char32_t code_point;
    bool valid;
    unsigned char raw;
  };
  std::vector<Unit> units;
  units.reserve(text.size());
  std::size_t position = 0;
  bool ascii_only = true;
  while (position < text.size()) {
    if (auto code_point = base::decode_utf8_at(text, position)) {
      // Only decoded characters count, so text with invalid bytes but otherwise ASCII still takes
      // the short path.
      if (*code_point >= 0x80) ascii_only = false;
      units.push_back({*code_point, true, 0});
    } else {
      units.push_back({0, false, static_cast<unsigned char>(text[position])});
      // Just one byte is given up, so decoding tries again at the very next one.
      ++position;
    }
  }
  std::string out;
  out.reserve(text.size());
  if (ascii_only) {
    for (const Unit& unit : units) {
      if (!unit.valid) {
        out.push_back(static_cast<char>(unit.raw));
      } else {
        char c = static_cast<char>(unit.code_point);
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
    }
    return out;
  }
  // Code points only (invalid bytes break a word, as any non-letter does).
  std::vector<char32_t> code_points;
  code_points.reserve(units.size());
  for (const Unit& unit : units) code_points.push_back(unit.valid ? unit.code_point : U' ');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& unit = units[i];
    if (!unit.valid) {
      out.push_back(static_cast<char>(unit.raw));
      continue;
    }
    char32_t c = unit.code_point;
    if (c == 0x0130) {
      out.push_back('i');
      base::append_utf8(out, 0x0307);
    } else if (c == 0x03A3) {
      // Walks backwards from the character before i: with 5 characters and i = 4, rbegin() + 1 is
      // index 3. At i = 0 the range is empty.
      bool after_cased = case_ignorable_then_cased(
          code_points.rbegin() + static_cast<std::ptrdiff_t>(code_points.size() - i),
          code_points.rend());
      bool before_cased = case_ignorable_then_cased(
          code_points.begin() + static_cast<std::ptrdiff_t>(i + 1), code_points.end());
      // A capital sigma becomes the final form only at the end of a word: the last letter of
      // "ΟΔΟΣ" gives ς, while the first of "ΣΑΣ" and a sigma standing alone give σ.
      base::append_utf8(out, after_cased && !before_cased ? char32_t{0x03C2} : char32_t{0x03C3});
    } else {
      base::append_utf8(out,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

}  // namespace corvane::content_contracts
