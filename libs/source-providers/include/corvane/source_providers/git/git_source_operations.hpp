// What the user can do with a Git-backed source between refreshes, from its cache at the saved
// revision and never fetching: its web address, the fingerprints of its skills, its README, a
// skill (or the whole repository) as a folder to open, a candidate's content for the library;
// and the removal of the source's cache when the source is removed.
//
// Browse folders live under "browse/<source id>/<revision>/" in the cache root, named
// "skill-<SHA-256 of the candidate path>" or "repository".
//
// Blocking; any thread. The GitHub host and web origin are settings of this build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/source_providers/git/git_access.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_github_host = "github.com";
inline constexpr std::string_view k_github_web_origin = "https://github.com";

inline constexpr std::string_view k_browse_repository_name = "repository";
inline constexpr std::string_view k_browse_skill_prefix = "skill-";

inline constexpr std::string_view k_git_cache_unavailable_code = "git_cache_unavailable";
inline constexpr std::string_view k_cache_cleanup_failed_code = "cache_cleanup_failed";
inline constexpr std::string_view k_browse_root_is_link = "browse cache root is a link";
inline constexpr std::string_view k_git_cache_cleanup_failed = "Git cache cleanup failed: ";

struct GitHubRepository {
  std::string owner;       // ASCII lowercase
  std::string repository;  // ASCII lowercase, without ".git"

  friend bool operator==(const GitHubRepository&, const GitHubRepository&) = default;
};

// A GitHub remote in one of the three address forms, with exactly two plain path parts.
std::optional<GitHubRepository> parse_github_remote(std::string_view remote);

// "https://github.com/<owner>/<repository>", or "invalid_input" with the locator as message.
ProviderResult<std::string> git_browser_address(const SavedSourceRecord& source);

ProviderResult<SavedContentListing> list_saved_git_content(const GitAccessContext& context,
                                                           const SavedSourceRecord& source,
                                                           const CancellationFlag& cancellation);

struct PreparedBrowseDirectory {
  std::string path;  // canonical
  std::string revision;
};

// "skill-" and the lowercase hex SHA-256 of the path's bytes, or "repository" without one.
std::string browse_directory_name(const std::optional<std::string>& relative_path);

ProviderResult<PreparedBrowseDirectory> prepare_git_browse_directory(
    const GitAccessContext& context, const SavedSourceRecord& source,
    const std::optional<std::string>& relative_path, const CancellationFlag& cancellation);

ProviderResult<std::optional<std::string>> read_saved_readme(const GitAccessContext& context,
                                                             const SavedSourceRecord& source,
                                                             const CancellationFlag& cancellation);

// The candidate at the saved revision, found by the folder its read token names relative to
// the repository root, so that a source listing a subpath reads the skill it listed.
ProviderResult<ContentBundle> read_git_candidate(const GitAccessContext& context,
                                                 const CandidateReference& reference,
                                                 const CancellationFlag& cancellation);

// Removes the source's cache and its browse folders; a cache never made is success.
ProviderResult<void> remove_git_source_cache(const std::filesystem::path& cache_root,
                                             std::string_view source_id);

}  // namespace corvane::source_providers
