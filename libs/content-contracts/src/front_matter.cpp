#include "corvane/content_contracts/front_matter.hpp"

#include <yaml-cpp/yaml.h>

#include <exception>

#include "corvane/base/hex.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::content_contracts {
namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view k_str_tag = "tag:yaml.org,2002:str";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_of(std::string_view text, bool (*predicate)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++integer_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t fraction_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++fraction_digits;
    if (integer_digits == 0 && fraction_digits == 0) return false;
  } else if (integer_digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    return all_of(text.substr(i), is_digit);
  }
  return i == text.size();
}

// The YAML 1.2 core schema: plain scalars that resolve to null, a boolean, an integer or a
// floating-point number are not strings.
bool plain_scalar_is_string(std::string_view value) {
  static constexpr std::string_view k_words[] = {
      "~",     "null",  "Null",  "NULL", "true", "True",  "TRUE",  "false",
      "False", "FALSE", ".inf",  ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  if (value.empty()) return false;
  for (std::string_view word : k_words) {
    if (value == word) return false;
  }
  std::string_view unsigned_part = value;
  if (unsigned_part[0] == '-' || unsigned_part[0] == '+') unsigned_part.remove_prefix(1);
  if (all_of(unsigned_part, is_digit)) return false;
  if (value.starts_with("0o") &&
      all_of(value.substr(2), [](char c) { return c >= '0' && c <= '7'; })) {
    return false;
  }
  if (value.starts_with("0x") && all_of(value.substr(2), base::is_hex_digit)) return false;
  return !is_core_float(value);
}

// The text between the opening line and the closing "---" or "..." line, each collected line
// followed by a line feed; nothing when the manifest has no such block.
std::optional<std::string> front_matter_block(std::string_view text) {
  while (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
  if (text.empty()) return std::nullopt;
  bool first = true;
  std::string collected;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text;  // a last line keeps its carriage return
      text = {};
    } else {
      line = text.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      text.remove_prefix(end + 1);
    }
    std::string_view trimmed =
        base::is_valid_utf8(line) ? base::trim_unicode_white_space(line) : line;
    if (first) {
      if (trimmed != "---") return std::nullopt;
      first = false;
      continue;
    }
    if (trimmed == "---" || trimmed == "...") return collected;
    if (collected.size() + line.size() + 1 > k_front_matter_max_bytes) return std::nullopt;
    collected.append(line);
    collected.push_back('\n');
  }
  return std::nullopt;
}

// YAML 1.2's printable set; a stream holding anything else, or bytes that are not UTF-8, is not
// YAML. The YAML library reads such text anyway and can make up values the file does not hold
// (a NUL in a plain scalar comes out as a backspace and a space), so it never sees it.
bool is_yaml_printable(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    std::optional<char32_t> c = base::decode_utf8_at(text, position);
    if (!c) return false;
    const char32_t u = *c;
    const bool printable = u == U'\t' || u == U'\n' || u == U'\r' || (u >= 0x20 && u <= 0x7E) ||
                           u == 0x85 || (u >= 0xA0 && u <= 0xD7FF) ||
                           (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
    if (!printable) return false;
  }
  return true;
}

// The YAML library gives the escapes \N and \_ of a double-quoted scalar as the single bytes 0x85
// and 0xA0 rather than as UTF-8. Its input is valid UTF-8, so a lone such byte can only come
// from one of them; the same bytes inside a character of the text are left alone.
std::string escapes_as_utf8(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t position = 0;
  while (position < value.size()) {
    const std::size_t start = position;
    if (base::decode_utf8_at(value, position)) {
      out.append(value.substr(start, position - start));
      continue;
    }
    const auto byte = static_cast<unsigned char>(value[position]);
    if (byte == 0x85 || byte == 0xA0) {
      base::append_utf8(out, byte);
    } else {
      out.push_back(value[position]);  // left for the UTF-8 check to refuse
    }
    ++position;
  }
  return out;
}

// The block as the YAML library reads it. The library takes a quoted scalar that the end of its
// input cuts short as if it had closed there; behind a document end marker such a scalar runs
// into the marker, which the library refuses, as YAML does. The marker changes nothing else:
// every readable block may end with it.
YAML::Node load_block(const std::string& block) { return YAML::Load(block + "...\n"); }

std::optional<std::string> string_value(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
  const std::string& tag = node.Tag();
  const std::string& value = node.Scalar();
  // yaml-cpp tags quoted and block scalars "!" and leaves plain ones "?" for us to resolve.
  if (tag == "!" || tag == k_str_tag || tag == "!!str") return value;
  if (tag == "?" && plain_scalar_is_string(value)) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> describe_skill_front_matter(std::string_view manifest) {
  std::optional<std::string> block = front_matter_block(manifest);
  if (!block || !is_yaml_printable(*block)) return std::nullopt;
  std::optional<std::string> description;
  try {
    const YAML::Node document = load_block(*block);
    if (!document.IsMap()) return std::nullopt;
    description = string_value(document["description"]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!description) return std::nullopt;
  *description = escapes_as_utf8(*description);
  if (description->size() > k_description_max_bytes) return std::nullopt;
  if (!base::is_valid_utf8(*description) || base::trim_unicode_white_space(*description).empty()) {
    return std::nullopt;
  }
  return description;
}

std::optional<FrontMatterIssue> front_matter_issue(std::string_view manifest) {
  std::string_view text = manifest;
  while (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
  const std::string_view first_line = text.substr(0, text.find('\n'));
  const std::string_view opening =
      base::is_valid_utf8(first_line) ? base::trim_unicode_white_space(first_line) : first_line;
  if (opening != "---") return std::nullopt;
  std::optional<std::string> block = front_matter_block(manifest);
  if (!block) return FrontMatterIssue{1};
  if (!is_yaml_printable(*block)) return FrontMatterIssue{0};
  try {
    const YAML::Node document = load_block(*block);
    if (document.IsMap() || document.IsNull()) return std::nullopt;
    return FrontMatterIssue{2};
  } catch (const YAML::Exception& error) {
    // The mark counts the block's lines from zero; the block starts on the manifest's second.
    const int line = error.mark.line;
    return FrontMatterIssue{line >= 0 ? static_cast<std::uint32_t>(line) + 2 : 0};
  } catch (const std::exception&) {
    return FrontMatterIssue{0};
  }
}

}  // namespace corvane::content_contracts
