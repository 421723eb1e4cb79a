// Reading a Git-backed source at the commit saved with it, from its cache and without fetching:
// one candidate's files, a fingerprint per skill (from the tree listing alone) and the README at
// the repository root. Also the rules these reads and browse checkouts share: where the skill
// folders of a tree are, which entries belong to one, and which entries make a skill
// unacceptable (nested skills, links, submodules, paths equal when lowercased, LFS pointers).
//
// A candidate read keeps what it loads within bounds (per file and in total) and refuses a
// skill beyond them before reading any of it.
//
// Blocking, no cancellation once the Git runs have started; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/source_providers/git/repository_tree.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_saved_revision_not_commit =
    "saved source revision is not a Commit";
inline constexpr std::string_view k_case_colliding_path =
    "repository contains a case-colliding path";
inline constexpr std::string_view k_unsupported_repository_entry = "unsupported repository entry ";
inline constexpr std::string_view k_nested_skill_at = "repository contains a nested Skill at ";
inline constexpr std::string_view k_lfs_pointer_at = "repository contains an LFS pointer at ";
inline constexpr std::string_view k_content_path_not_present =
    "content path is not present in repository: ";
inline constexpr std::string_view k_repository_file_too_large = "Skill file is too large: ";
inline constexpr std::string_view k_repository_skill_too_large = "Skill content is too large: ";

// The version line of the Git LFS pointer format, version 1 (42 bytes).
inline constexpr std::string_view k_lfs_pointer_version_line =
    "version https://git-lfs.github.com/spec/v1";
inline constexpr std::uint64_t k_readme_read_limit = 1024 * 1024;

// What one candidate read may hold in memory: a file is one Git output at most, and the skill
// at most a bundle the library takes in.
struct RepositoryReadLimits {
  std::uint64_t max_file_bytes = k_git_output_cap;
  std::uint64_t max_total_bytes = 512ull * 1024 * 1024;
};

// Exactly 40 or 64 hexadecimal digits of either case.
bool is_saved_revision(std::string_view revision);
GitResult<void> check_saved_revision(std::string_view revision);

bool is_lfs_pointer(std::string_view blob);

// "" for a regular "SKILL.md", the folder for a regular ".../SKILL.md"; none otherwise.
std::optional<std::string> skill_manifest_directory(const RepositoryTreeEntry& entry);
// The outermost skill folders, sorted byte-wise.
std::vector<std::string> skill_directories(const std::vector<RepositoryTreeEntry>& entries);
bool path_in_directory(const RepositoryTreeEntry& entry, std::string_view directory);

// Refuses, among the entries inside the folders: two paths equal when lowercased, a manifest
// other than a folder's own, and any entry that is not a regular file. Messages name paths
// below `base`, the folder the entries were listed from.
GitResult<void> reject_nested_skill(const std::vector<RepositoryTreeEntry>& entries,
                                    const std::vector<std::string>& directories,
                                    std::string_view base = "");

struct CandidateFile {
  std::string relative_path;  // relative to the skill folder
  std::string content;
  bool executable = false;

  friend bool operator==(const CandidateFile&, const CandidateFile&) = default;
};

std::optional<CandidateFile> candidate_file_from_entry(std::string_view directory,
                                                       const RepositoryTreeEntry& entry);

// The files of the skill labelled `content_path` in the listing of `subpath` at `commit`. No
// such skill: the I/O kind "not found" with "content path is not present in repository: ".
GitResult<std::vector<CandidateFile>> read_repository_candidate(
    const GitRepositoryCache& cache, std::string_view commit, std::string_view subpath,
    std::string_view content_path, const RepositoryReadLimits& limits = {});

// Skill label (the whole tree's labels) to the lowercase hexadecimal SHA-256 over the path, the
// mode and type, and the object id of every entry inside the skill, each text preceded by its
// length as 8 little-endian bytes. Nested skills' entries count in the outer digest.
GitResult<std::map<std::string, std::string>> list_saved_content_fingerprints(
    const GitRepositoryCache& cache, std::string_view revision);

// The first regular root entry named README.md in any ASCII case, when it has at most 1 MiB of
// valid UTF-8; none otherwise.
GitResult<std::optional<std::string>> read_saved_readme(const GitRepositoryCache& cache,
                                                        std::string_view revision);

}  // namespace corvane::source_providers
