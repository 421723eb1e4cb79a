// Semantic versions (SemVer 2.0.0): parsing with readable failures and precedence comparison.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"

namespace corvane::extension_runtime {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::string build;                     // after "+"; ignored by precedence

  // SemVer precedence: build metadata does not take part.
  friend std::strong_ordering compare_precedence(const SemanticVersion& a,
                                                 const SemanticVersion& b);
};

inline constexpr std::string_view k_empty_version_message =
    "empty string, expected a semver version";

base::MessageResult<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace corvane::extension_runtime
