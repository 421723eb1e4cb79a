// Observing a local folder as a source: the root must be a real folder; its skill folders
// become the candidates of a ProviderSourceRecord whose revision changes exactly when the set
// of skill folders does (never when a file inside one changes). Also the candidate and read
// token of a found folder, and the rule that makes a path inside a source safe.
//
// Pure functions apart from the file-system reads of the observation; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/source_providers/scan/skill_folder_scan.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_local_source_not_real = "local source must be a real directory";
inline constexpr std::string_view k_token_content_path = "contentPath";
inline constexpr std::string_view k_token_relative_path = "relativePath";
inline constexpr std::string_view k_token_front_matter_issue = "frontMatterIssue";
inline constexpr std::string_view k_token_issue_file = "file";
inline constexpr std::string_view k_token_issue_line = "line";
inline constexpr std::string_view k_version_key = "version";

// How a root that is itself a skill folder is observed. `plain` never reports the root;
// `project` reports it as the one candidate (empty relative path), as adding and refreshing a
// project do, so that checking such a source finds what adding it found.
enum class RootSkillRule { plain, project };

// {"version": 1}
json::Value versioned_object();

// {"contentPath": ..., "relativePath": ..., "version": 1}, in that order. A candidate whose
// SKILL.md opens a front matter that cannot be read also carries where reading stopped,
// "frontMatterIssue": {"file": "SKILL.md", "line": n} (n 0 when no line can be named): the page
// says so before the candidate is taken in, and readers of the token pass the member by.
json::Value directory_read_token(
    std::string_view content_path, std::string_view relative_path,
    const std::optional<content_contracts::FrontMatterIssue>& issue = std::nullopt);

ProviderCandidate to_provider_candidate(const SkillFolderCandidate& folder);

// Lowercase hex SHA-256 over "Skill", NUL, relative path, NUL for each candidate in order.
std::string candidate_set_revision(const std::vector<ProviderCandidate>& candidates);

// `skills_prefix`: keep only folders whose relative path starts with it, and none below
// "skills/.system/" or "skills/plugins/". `left_out`, when given, receives a warning for each
// skill folder it would keep but whose path the library cannot (unusable_skill_path_warning).
std::expected<ProviderSourceRecord, SourceObservationError> observe_local_directory(
    std::string_view root, std::string provider_key, std::string name,
    std::optional<std::string_view> skills_prefix, RootSkillRule root_rule = RootSkillRule::plain,
    std::vector<content_contracts::SourceProviderError>* left_out = nullptr);

// "" stays ""; otherwise the safe relative path with doubled and trailing "/" and inner "."
// dropped. A refusal is the invalid-input kind carrying the text unchanged.
std::expected<std::string, SourceObservationError> normalize_relative_path(std::string_view text);

}  // namespace corvane::source_providers
