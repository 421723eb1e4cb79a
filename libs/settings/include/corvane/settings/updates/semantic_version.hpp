// Semantic versions in the SemVer 2.0 syntax: major.minor.patch without leading zeros, an
// optional pre-release after "-" and optional build metadata after "+", each a dot-separated
// list of non-empty identifiers of ASCII letters, digits and "-" (numeric pre-release
// identifiers without leading zeros).
//
// Order: the three numbers, then the pre-release by SemVer precedence (no pre-release ranks
// above any; identifiers in turn, numeric ones numerically and below alphanumeric ones, a proper
// prefix first). Only between versions that are equal so far does the build metadata decide,
// compared the same way, and no build metadata ranks below any. Plain values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::settings {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // None for any text that is not exactly a version ("v1.2.3", "1.2", " 1.2.3" are not).
  static std::optional<SemanticVersion> parse(std::string_view text);
  // The canonical text: numbers, then "-" and the pre-release, then "+" and the build.
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

}  // namespace corvane::settings
