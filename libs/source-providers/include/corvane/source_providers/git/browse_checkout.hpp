// Browse checkouts: one skill of a saved revision (or the whole repository) written from the
// bare cache as ordinary, read-only files into a folder below the cache root, so that the user
// can open it. A checkout is written into a "browse-stage-" folder beside its place and
// published with one rename; a later browse verifies it byte for byte against the revision.
// A checkout that no longer verifies (a file edited, added or deleted in a file manager) is
// written again, so it never blocks browsing; one that is a link, or not a folder at all, is
// refused.
//
// Also the checks the writing relies on: finding the skill in the tree, vetting the entries to
// write, and keeping the browse folder's parents real folders inside the cache root.
//
// Blocking; cancellation is read before each file. No lock: a checkout is never seen half
// written.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/source_providers/git/repository_tree.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_browse_stage_prefix = "browse-stage-";

inline constexpr std::string_view k_skill_absent_at_revision = "skill is absent at saved revision";
inline constexpr std::string_view k_case_colliding_directory =
    "case-colliding repository directory";
inline constexpr std::string_view k_unsupported_repository_path = "unsupported repository path: ";
inline constexpr std::string_view k_path_outside_skill = "path outside Skill";
inline constexpr std::string_view k_prepared_link_or_invalid =
    "prepared directory contains a link or invalid directory";
inline constexpr std::string_view k_prepared_content_modified = "prepared content was modified";
inline constexpr std::string_view k_prepared_contains_link = "prepared directory contains a link";
inline constexpr std::string_view k_path_outside_prepared = "path outside prepared directory";
inline constexpr std::string_view k_prepared_path_not_utf8 = "prepared path is not UTF-8";
inline constexpr std::string_view k_prepared_unexpected_content =
    "prepared directory contains unexpected content";
inline constexpr std::string_view k_prepared_content_missing = "prepared content is missing";
inline constexpr std::string_view k_browse_has_no_parent = "browse cache has no parent";
inline constexpr std::string_view k_cache_root_missing = "cache root missing";
inline constexpr std::string_view k_browse_escapes_root = "browse cache escapes provider root";
inline constexpr std::string_view k_invalid_browse_path = "invalid browse cache path";
inline constexpr std::string_view k_browse_link_or_file = "browse cache contains a link or file";
inline constexpr std::string_view k_browse_not_directory =
    "browse cache is not an ordinary directory";
inline constexpr std::string_view k_lfs_pointer = "repository contains an LFS pointer";
inline constexpr std::string_view k_empty_materialized_path = "empty materialized path";

// None: the whole repository. "." and a skill's label or folder name a skill folder ("" for the
// root). A path naming no skill folder: the I/O kind "not found".
GitResult<std::optional<std::string>> locate_saved_skill(
    const std::optional<std::string>& relative_path,
    const std::vector<RepositoryTreeEntry>& entries);

// The regular files of the skill folder (all of the tree without one), in tree order; refuses
// nested skills, links and submodules, names that collide when lowercased and ".git" parts.
GitResult<std::vector<RepositoryTreeEntry>> check_stage_entries(
    const std::vector<RepositoryTreeEntry>& entries, const std::optional<std::string>& directory);

GitResult<std::string> skill_relative_path(const RepositoryTreeEntry& entry,
                                           const std::optional<std::string>& directory);

// The prepared file, reached without following links, has the entry's size.
GitResult<std::filesystem::path> verify_prepared_file(const std::filesystem::path& browse_directory,
                                                      std::string_view relative_path,
                                                      const RepositoryTreeEntry& entry);
// The folder holds exactly the expected files and no link.
GitResult<void> verify_prepared_tree(const std::filesystem::path& browse_directory,
                                     std::set<std::string> expected);

// Makes the real folders between the cache root (the repository's parent) and the browse
// folder's parent; answers that parent.
GitResult<std::filesystem::path> ensure_browse_parent(
    const std::filesystem::path& repository, const std::filesystem::path& browse_directory);

GitResult<void> write_browse_files(const GitRepositoryCache& cache,
                                   const std::filesystem::path& stage,
                                   const std::vector<RepositoryTreeEntry>& entries,
                                   const std::optional<std::string>& directory,
                                   const CancellationFlag& cancellation);
GitResult<void> verify_browse_checkout(const GitRepositoryCache& cache,
                                       const std::filesystem::path& browse_directory,
                                       const std::vector<RepositoryTreeEntry>& entries,
                                       const std::optional<std::string>& directory,
                                       const CancellationFlag& cancellation);

// Writes (or verifies, or writes again) the checkout and answers its canonical path.
GitResult<std::filesystem::path> stage_browse_checkout(
    const GitRepositoryCache& cache, std::string_view revision,
    const std::optional<std::string>& candidate_path, const std::filesystem::path& browse_directory,
    const CancellationFlag& cancellation);

}  // namespace corvane::source_providers
