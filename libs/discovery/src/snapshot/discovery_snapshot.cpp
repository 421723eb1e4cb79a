/*
 * Looks up an error code in a fixed table of content read issues and says whether each may be
 * retried.
 */
#include "corvane/discovery/snapshot/discovery_snapshot.hpp"

#include <array>
#include <utility>

namespace corvane::discovery {

std::optional<ContentReadIssue> content_read_issue_of(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, bool>, 11> k_codes = {{
      {"network", true},
      {"source_io", true},
      {"source_busy", true},
      {"unsafe_content", false},
      {"stale_candidate", true},
      {"candidate_missing", true},
      {"agent_unavailable", false},
      {"provider_unavailable", false},
      {"git_cache_unavailable", true},
      {"source_content_changed", true},
      {"source_permission_denied", true},
  }};
  // The match is exact: "source_busy" gives a retryable issue, "unsafe_content" one that is not,
  // and a code outside the table gives nullopt.
  for (const auto& [known, retryable] : k_codes) {
    if (known == code) return ContentReadIssue{std::string(code), retryable};
  }
  return std::nullopt;
}

}  // namespace corvane::discovery
