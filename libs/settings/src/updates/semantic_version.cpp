/*
 * Parses version texts of the form major.minor.patch-pre+build into SemanticVersion, writes them
 * back and orders them. parse cuts the text from the right and has the helpers check each piece,
 * so one bad piece makes the whole result std::nullopt. The ordering goes through the numbers,
 * then the pre-release, then the build, so versions that differ only in their build are still
 * ordered.
 */
#include "corvane/settings/updates/semantic_version.hpp"

#include <charconv>

namespace corvane::settings {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text counts as not numeric, although the loop finds no wrong character in it.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return !text.empty();
}

// Refuses leading zeros ("01") but takes a plain "0". Digits that do not fit 64 bits, such as
// 18446744073709551616, make from_chars report an error instead of wrapping.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part, which
// lets the callers refuse them. The views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> out;
  for (std::string_view part : split(text, '.')) {
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    // Leading zeros matter only for numeric pre-release identifiers: "01" is refused there but
    // accepted in a build, while "0" and "01a" pass in both.
    if (pre_release && all_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::nullopt;
    }
    out.emplace_back(part);
  }
  return out;
}

// Numeric identifiers compare by value (without leading zeros, a longer one is larger), below
// alphanumeric ones, which compare by their ASCII bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool numeric_a = all_digits(a);
  const bool numeric_b = all_digits(b);
  if (numeric_a && numeric_b) {
    // Build identifiers may carry leading zeros; their value still decides first.
    const std::string_view va =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const std::string_view vb =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    // With leading zeros gone, more digits mean a larger value: "10" beats "9" by two digits to
    // one. Working on the text puts no limit on the size of the number. The size() - 1 bound
    // leaves "000" its last zero.
    if (va.size() != vb.size()) return va.size() <=> vb.size();
    if (auto order = va.compare(vb) <=> 0; order != 0) return order;
    // Same value, perhaps spelled differently: "01" comes before "1", so only identical
    // identifiers compare equal.
    return a.compare(b) <=> 0;
  }
  if (numeric_a != numeric_b)
    return numeric_a ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When the shared identifiers are equal the longer list ranks higher, so "alpha" is below
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The build is cut off first because it may contain hyphens: in "1.2.3+a-b" the hyphen must not
  // start a pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    core = core.substr(0, plus);
  }
  if (const std::size_t hyphen = core.find('-'); hyphen != std::string_view::npos) {
    auto pre = identifiers(core.substr(hyphen + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    core = core.substr(0, hyphen);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = number(numbers[0]);
  const auto minor = number(numbers[1]);
  const auto patch = number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& parts) {
    if (parts.empty()) return;
    text.push_back(lead);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text.push_back('.');
      text += parts[i];
    }
  };
  join('-', pre_release);
  join('+', build);
  return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  return compare_identifiers(a.build, b.build);
}

}  // namespace corvane::settings
