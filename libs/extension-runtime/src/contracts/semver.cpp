/*
 * Parses semantic version strings and orders them by precedence. The parser cuts the text from the
 * right, first build metadata, then pre-release, and leaves the three core numbers for last.
 * Comparison relies on what the parser guarantees, above all that numeric pre-release identifiers
 * have no leading zeros. Build metadata is checked and stored but plays no part in the ordering.
 */
#include "corvane/extension_runtime/contracts/semver.hpp"

#include <fmt/format.h>

namespace corvane::extension_runtime {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text counts as not numeric, although the loop alone would let it through.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return !text.empty();
}

// Accepts 0 but not 00 or 01, and no sign or space. The checks run from empty to non-digit to
// leading zero, which decides the message when more than one applies.
base::MessageResult<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected(fmt::format("empty {} version number", what));
  if (!all_digits(text)) {
    return std::unexpected(fmt::format("unexpected character in {} version number", what));
  }
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap without notice. With value
    // 1844674407370955161, a digit of 5 gives exactly that limit and passes, reaching the u64
    // maximum; a digit of 6 lowers the limit to 1844674407370955160 and is rejected.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::unexpected(fmt::format("value of {} version number exceeds u64", what));
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at dots, so alpha.1 gives alpha and 1. Empty text, a leading or trailing dot and two dots
// in a row all yield an empty segment and fail. This is also why a bare trailing dash or plus is
// refused.
base::MessageResult<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                                bool numeric_rules,
                                                                std::string_view what) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", what));
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return std::unexpected(fmt::format("unexpected character in {}", what));
      }
    }
    // Pre-release identifiers are compared as numbers and so may not be written as 01. Build
    // metadata passes false for numeric_rules and may contain 01.
    if (numeric_rules && all_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::unexpected(fmt::format("invalid leading zero in {} identifier", what));
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Numeric identifiers have no size limit, so they are compared as text and never converted.
// Without leading zeros the longer one is the larger: 10 beats 9 by length, and equal lengths
// compare digit by digit. A numeric identifier ranks below an alphanumeric one.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Equal here means equal precedence, not identical text: 1.0.0+a and 1.0.0+b compare as equal.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release ranks above every pre-release of the same core.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // At least one list is empty at this point, so equal sizes mean that both are.
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  }
  // When all shared identifiers are equal, the longer list wins, so 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

base::MessageResult<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(k_empty_version_message));
  SemanticVersion version;
  std::string_view rest = text;
  // Build metadata has to come off first, because it may contain dashes. In 1.0.0+a-b, looking for
  // the dash first would take b for a pre-release.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    auto parts = parse_identifiers(build, false, "build metadata");
    if (!parts) return std::unexpected(parts.error());
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first dash starts the pre-release and later ones belong to it, so 1.0.0-a-b has the single
  // identifier a-b.
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto parts = parse_identifiers(rest.substr(dash + 1), true, "pre-release");
    if (!parts) return std::unexpected(parts.error());
    version.pre_release = std::move(*parts);
    rest = rest.substr(0, dash);
  }
  // The number of dots is settled before any number is parsed. So x.2 is reported as lacking a
  // patch number, not as having a bad character.
  std::size_t first = rest.find('.');
  if (first == std::string_view::npos) {
    return std::unexpected(
        std::string("unexpected end of input while parsing minor version number"));
  }
  std::size_t second = rest.find('.', first + 1);
  if (second == std::string_view::npos) {
    return std::unexpected(
        std::string("unexpected end of input while parsing patch version number"));
  }
  if (rest.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected(std::string("unexpected character '.' after patch version number"));
  }
  auto major = parse_number(rest.substr(0, first), "major");
  if (!major) return std::unexpected(major.error());
  // For 1.20.3 the dots are at 1 and 4, so the minor part starts at 2 and is 4 - 1 - 1 = 2
  // characters long.
  auto minor = parse_number(rest.substr(first + 1, second - first - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(rest.substr(second + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace corvane::extension_runtime
