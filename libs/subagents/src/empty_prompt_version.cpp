/*
 * Decides whether an agent's version allows a subagent with an empty role prompt.
 * check_empty_prompt_version takes the first word of the reported version text that parses as a
 * semantic version and compares it with the capability's minimum, by precedence first and by build
 * metadata on a tie. A version that is absent or unreadable is refused when a minimum applies.
 */
#include "corvane/subagents/empty_prompt_version.hpp"

#include <compare>
#include <string>
#include <vector>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/contracts/semver.hpp"

namespace corvane::subagents {
namespace {

using extension_runtime::SemanticVersion;

// The words of `text` between runs of White_Space; a byte that is not UTF-8 belongs to a word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t position = 0;
  std::size_t start = std::string_view::npos;
  while (position < text.size()) {
    const std::size_t here = position;
    auto code_point = base::decode_utf8_at(text, position);
    // An undecodable byte is stepped over singly, so the loop keeps advancing.
    if (!code_point) ++position;
    if (code_point && base::is_unicode_white_space(*code_point)) {
      // Runs of white space give no empty words: "tool  v1.4.0" yields "tool" and "v1.4.0".
      if (start != std::string_view::npos) out.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// For "tool v1.4.0", "tool" does not parse, then "v1.4.0" loses its "v" and gives 1.4.0. Later
// words are not looked at once one parses.
std::optional<SemanticVersion> agent_semantic_version(std::string_view text) {
  for (std::string_view word : words(text)) {
    while (word.starts_with('v')) word.remove_prefix(1);
    if (auto parsed = extension_runtime::parse_semantic_version(word)) return *parsed;
  }
  return std::nullopt;
}

// True for empty text too; compare_build relies on this to rank missing metadata lowest.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Build metadata ordered identifier by identifier: numeric identifiers by value (fewer leading
// zeros first on a tie) and below alphanumeric ones, which compare as bytes; a longer list
// ranks higher when the shorter is its prefix, so no metadata ranks lowest.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  auto split = [](std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = text.find('.', start);
      // Text without a dot, even empty text, yields one part, so neither list is ever empty.
      parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) return parts;
      start = dot + 1;
    }
  };
  const auto left = split(a);
  const auto right = split(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (i == right.size()) return std::strong_ordering::greater;
    const std::string_view x = left[i];
    const std::string_view y = right[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    if (x_numeric != y_numeric) {
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    std::strong_ordering order = std::strong_ordering::equal;
    if (x_numeric) {
      // Strips leading zeros. For "000" the search finds nothing, and std::min turns npos into the
      // size, as substr would throw on npos.
      const std::string_view xv = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view yv = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      // Without leading zeros, more digits mean a larger number, so values of any length compare
      // without overflow: "12" beats "9" by length. "007" and "7" tie on value, and the longer
      // "007" ranks higher.
      order = xv.size() <=> yv.size();
      if (order == 0) order = xv.compare(yv) <=> 0;
      if (order == 0) order = x.size() <=> y.size();
    } else {
      order = x.compare(y) <=> 0;
    }
    if (order != 0) return order;
  }
  // All of the left identifiers matched, so the left list is either equal or a shorter prefix.
  return left.size() == right.size() ? std::strong_ordering::equal : std::strong_ordering::less;
}

}  // namespace

base::MessageResult<void> check_empty_prompt_version(
    std::string_view role_prompt, const extension_runtime::SubagentCapability& capability,
    std::optional<std::string_view> agent_version) {
  // The version matters only for an empty prompt on an agent that states a minimum.
  if (!role_prompt.empty() || !capability.empty_prompt_minimum_version) return {};
  if (!agent_version) return fail(k_empty_prompt_version_unsupported);
  auto version = agent_semantic_version(*agent_version);
  if (!version) return fail(k_empty_prompt_version_unsupported);
  auto minimum =
      extension_runtime::parse_semantic_version(*capability.empty_prompt_minimum_version);
  if (!minimum) return {};
  auto order = compare_precedence(*version, *minimum);
  // Semantic version precedence ignores build metadata, so it decides ties here. Against a minimum
  // of 1.2.0+5, 1.2.0+12 passes and plain 1.2.0 is refused.
  if (order == 0) order = compare_build(version->build, minimum->build);
  if (order < 0) return fail(k_empty_prompt_version_unsupported);
  return {};
}

}  // namespace corvane::subagents
