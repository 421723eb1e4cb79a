// Reading a cached repository: the entries of a commit's tree ("ls-tree" with sizes, NUL
// separated) with the path checks every entry passes, single blobs ("cat-file blob") and the
// skill manifests of a listing in one "cat-file --batch" run; and the names and labels under
// which the skills of a listing are reported.
//
// Labels: a skill folder is reported by its path relative to the listed subpath; the skill at
// the subpath itself by the subpath's last component, and at the repository root as "skill".
//
// Blocking; any thread. Entries are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/source_providers/git/git_repository_cache.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_read_repository_tree = "read repository tree";
inline constexpr std::string_view k_read_repository_manifests = "read repository manifests";
inline constexpr std::string_view k_read_repository_blob = "read repository blob";
inline constexpr std::string_view k_read_saved_source_content = "read saved source content";

inline constexpr std::string_view k_repository_path_not_utf8 = "repository path is not UTF-8";
inline constexpr std::string_view k_tree_entry_incomplete = "repository tree entry is incomplete";
inline constexpr std::string_view k_path_escapes_source = "repository path escapes source";
inline constexpr std::string_view k_path_escapes_subpath = "repository path escapes subpath";
inline constexpr std::string_view k_manifest_batch_incomplete = "Git manifest batch is incomplete";
inline constexpr std::string_view k_manifest_header_not_utf8 = "Git manifest header is not UTF-8";
inline constexpr std::string_view k_manifest_size_invalid = "Git manifest size is invalid";
inline constexpr std::string_view k_manifest_batch_mismatch =
    "Git manifest batch did not match the repository tree";
inline constexpr std::string_view k_manifest_batch_unexpected =
    "Git manifest batch contains unexpected output";

inline constexpr std::string_view k_default_skill_label = "skill";
// Manifests above this size are never read.
inline constexpr std::uint64_t k_manifest_read_limit = 1024 * 1024;

struct RepositoryTreeEntry {
  std::optional<std::uint64_t> size;   // absent for "-" or a size column that is not a number
  std::string path;                    // relative to the listing's base path; "" for the base
  std::string object;                  // the object id as printed
  std::string kind;                    // mode, a blank, type: "100644 blob"
  std::optional<std::string> content;  // filled by blob reads
  bool executable = false;             // mode 100755
  bool regular = false;                // a blob of mode 100644 or 100755

  friend bool operator==(const RepositoryTreeEntry&, const RepositoryTreeEntry&) = default;
};

// One record of "ls-tree -l -z" output without its NUL, checked and made relative to `base`.
GitResult<RepositoryTreeEntry> parse_ls_tree_entry(std::string_view record, std::string_view base);
// Splits at NUL bytes (empty pieces skipped, a last piece without NUL still parsed).
GitResult<std::vector<RepositoryTreeEntry>> parse_ls_tree_output(std::string_view output,
                                                                 std::string_view base);

// The whole tree (or the part below `base`) of `revision`, in Git's order. Not cancellable.
GitResult<std::vector<RepositoryTreeEntry>> list_repository_path(const GitRepositoryCache& cache,
                                                                 std::string_view revision,
                                                                 std::string_view base);

GitResult<std::string> read_repository_blob(const GitRepositoryCache& cache,
                                            std::string_view object);
// The same read, cancellable, for browse checkouts.
GitResult<std::string> read_saved_source_blob(const GitRepositoryCache& cache,
                                              std::string_view object,
                                              const CancellationFlag& cancellation);

struct ManifestRequest {
  std::string object;
  std::size_t candidate_index = 0;
  std::uint64_t size = 0;
};

// (candidate index, description of the manifest's front matter), one per request in order.
using ManifestDescriptions = std::vector<std::pair<std::size_t, std::optional<std::string>>>;

// Reads every requested manifest in one "cat-file --batch" run whose output cap is the sum of
// (size + 128) over the requests.
GitResult<ManifestDescriptions> read_repository_manifests(
    const GitRepositoryCache& cache, const std::vector<ManifestRequest>& requests,
    const CancellationFlag& cancellation);

struct RepositorySkillCandidate {
  std::string name;
  std::string relative_path;  // the label
  // The skill folder relative to the repository root ("" for the root itself): reading the
  // candidate again finds it there, whatever subpath the source lists.
  std::string content_path;
  std::optional<std::string> description;

  friend bool operator==(const RepositorySkillCandidate&,
                         const RepositorySkillCandidate&) = default;
};

// The folder itself when it is not empty; else the base's last component, else "skill".
std::string skill_directory_label(std::string_view directory, std::string_view base);
// `directory` is relative to `base`; no description yet.
RepositorySkillCandidate new_skill_candidate(std::string_view directory, std::string_view base);

}  // namespace corvane::source_providers
