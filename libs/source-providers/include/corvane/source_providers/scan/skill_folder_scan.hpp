// Finding skill folders (folders that hold a regular file "SKILL.md") below a root.
//
// The project walk (scan_project_skills) observes local folders and projects for adding,
// refreshing and discovering sources: it honours the `.gitignore` files of the root and of every
// folder below it (also outside any Git repository), prunes a list of bulky folders, stops at a
// skill folder (a root that is a skill is the one candidate), hands each find to a sink while it
// walks, and can be cancelled. Broken patterns in `.gitignore` files of the folders above the
// root (which are read but not applied) become warnings, and so does each skill folder whose path
// the library cannot keep (not UTF-8, or holding "\"): that skill is left out, the walk goes on.
//
// The plain walk (project_skill_candidates) backs checks and agents' skill folders: no ignore
// files, a shorter prune list, never the root itself, skills inside skills not reported, and a
// skill folder whose path cannot be kept left out and named to the caller.
//
// Neither walk follows a link or leaves the root. Both run on the caller's thread and share
// nothing but the cancellation flag and the sink.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "corvane/content_contracts/source_observation_error.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"

namespace corvane::source_providers {

using content_contracts::SourceObservationError;

// What a skill's manifest tells before the skill is read whole: its description, or where its
// front matter stopped being readable (then it has none).
struct SkillManifestFacts {
  std::optional<std::string> description;
  std::optional<content_contracts::FrontMatterIssue> front_matter_issue;

  friend bool operator==(const SkillManifestFacts&, const SkillManifestFacts&) = default;
};

// The facts of a manifest's bytes; bytes that are not UTF-8 have an unreadable front matter
// when they open one.
SkillManifestFacts skill_manifest_facts(std::string_view manifest);

// One skill folder below a root.
struct SkillFolderCandidate {
  std::string name;           // the folder's own name
  std::string relative_path;  // from the canonical root, "/"-joined; the root's own label for it
  std::string content_path;   // the same text, empty for the root; the read token's "contentPath"
  std::optional<std::string> description;
  std::optional<content_contracts::FrontMatterIssue> front_matter_issue;

  friend bool operator==(const SkillFolderCandidate&, const SkillFolderCandidate&) = default;
};

struct ProjectScanResult {
  std::vector<SkillFolderCandidate> candidates;  // sorted by relative path bytes
  // warning_only: broken ignore rules above the root, then the skill folders left out
  std::vector<content_contracts::SourceProviderError> warnings;
};

// Called once per found skill folder, before the walk records it; an error ends the walk.
using CandidateSink = std::function<std::expected<void, content_contracts::SourceProviderError>(
    const SkillFolderCandidate&)>;

// The candidate path of a root that is itself a skill. Candidate ids, stored items and backups
// all need a non-empty path, so the root is named by its folder name (or the default label when
// that name is no usable path), while its content path stays empty.
std::string root_skill_relative_path(std::string_view root_name);

// The texts of the walks.
inline constexpr std::string_view k_project_root_not_real = "project root must be a real directory";
inline constexpr std::string_view k_project_path_not_utf8 = "project path is not UTF-8: ";
inline constexpr std::string_view k_candidate_path_not_utf8 = "candidate path is not UTF-8: ";
inline constexpr std::string_view k_cannot_enumerate = "cannot completely enumerate project: ";
inline constexpr std::string_view k_skill_path_escapes = "skill path escapes project root";
inline constexpr std::string_view k_invalid_ignore_rule_code = "invalid_ignore_rule";
inline constexpr std::string_view k_unusable_skill_path_code = "unusable_skill_path";
inline constexpr std::string_view k_unusable_skill_path =
    "a skill folder was left out because its name cannot be kept: ";
inline constexpr std::string_view k_ignore_rule_skipped = "an ignore rule was skipped: ";

// Descriptions are read from manifests of at most this size.
inline constexpr std::uint64_t k_description_manifest_max_bytes = 1024 * 1024;

std::expected<ProjectScanResult, SourceObservationError> scan_project_skills(
    const std::filesystem::path& root, const content_contracts::CancellationFlag& cancellation,
    const CandidateSink& sink);

// `left_out`, when given, receives the relative paths of the skill folders left out for their
// names, in walk order.
std::expected<std::vector<SkillFolderCandidate>, SourceObservationError> project_skill_candidates(
    const std::filesystem::path& root, std::vector<std::string>* left_out = nullptr);
// The warning that names a skill folder left out because its path cannot be kept: code
// "unusable_skill_path", the folder's display path in `field`, warning only.
content_contracts::SourceProviderError unusable_skill_path_warning(
    const std::filesystem::path& root, const std::string& relative);

// The front-matter description of a manifest; none for any problem (missing, a link, over
// 1 MiB, not UTF-8, no description). Never fails.
std::optional<std::string> read_skill_description(const std::filesystem::path& manifest);
// The description and the front matter's issue of a manifest; neither when it cannot be read
// (missing, a link, over 1 MiB). Never fails.
SkillManifestFacts read_skill_manifest_facts(const std::filesystem::path& manifest);

// Whether a folder of this name is neither reported nor entered by the project walk (25 names)
// or by the plain walk (9 names), nor by either one named as Corvane names its own working
// objects (".corvane-…"). Exact, case-sensitive.
bool project_walk_prunes(std::string_view name);
bool directory_walk_prunes(std::string_view name);

// A sink's error as the walk's error: "cancelled" is the cancellation, anything else unsafe
// content carrying the message.
SourceObservationError provider_error_to_observation_error(
    const content_contracts::SourceProviderError& error);

// The checks both walks start with: the root's own entry must be a real folder (a link is not),
// and its canonical path UTF-8. Answers the canonical root.
std::expected<std::filesystem::path, SourceObservationError> check_project_root(
    const std::filesystem::path& root);

// Whether `folder` holds a regular "SKILL.md" (not a link, not a folder). A status failure
// other than "not found" is the I/O kind.
std::expected<bool, SourceObservationError> holds_skill_manifest(
    const std::filesystem::path& folder);

}  // namespace corvane::source_providers
