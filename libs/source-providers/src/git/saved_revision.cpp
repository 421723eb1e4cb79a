/*
 * Finds the skill folders in a repository tree and reads or fingerprints what they hold at one
 * revision. A tree listing is fetched first, the outermost folders with a manifest are picked from
 * it, and its entries are then filtered by folder. Reading a candidate checks structure and sizes
 * on the listing before it fetches blobs one by one. Fingerprints come from the listing alone. The
 * functions for saved revisions insist on a full commit id first.
 */
#include "corvane/source_providers/git/saved_revision.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "unsafe_content.hpp"

namespace corvane::source_providers {
namespace {

constexpr std::string_view k_manifest_name = "SKILL.md";
constexpr std::string_view k_manifest_suffix = "/SKILL.md";
constexpr std::string_view k_readme_name = "readme.md";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Feeds the length as eight bytes, lowest first on every platform, and then the text. The prefix
// keeps field borders apart: "ab" and "c" would otherwise hash like "a" and "bc". A length of 300
// is fed as 44, 1 and six zeros. Changing this layout changes every fingerprint.
void feed_length_prefixed(base::Sha256& digest, std::string_view text) {
  std::uint64_t length = text.size();
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  digest.update(std::span<const std::uint8_t>(bytes, 8));
  digest.update(text);
}

// The entry's path in the repository, for messages.
std::string repository_path(const RepositoryTreeEntry& entry, std::string_view base) {
  if (base.empty()) return entry.path;
  if (entry.path.empty()) return std::string(base);
  return std::string(base) + "/" + entry.path;
}

std::string own_manifest(std::string_view directory) {
  if (directory.empty()) return std::string(k_manifest_name);
  return std::string(directory) + std::string(k_manifest_suffix);
}

}  // namespace

// Accepts a full SHA-1 or SHA-256 object id in hex. Branch names and shortened ids are refused,
// since they could come to mean another commit later.
bool is_saved_revision(std::string_view revision) {
  return (revision.size() == 40 || revision.size() == 64) &&
         std::all_of(revision.begin(), revision.end(), base::is_hex_digit);
}

GitResult<void> check_saved_revision(std::string_view revision) {
  if (!is_saved_revision(revision)) return unsafe(std::string(k_saved_revision_not_commit));
  return {};
}

// Git LFS keeps a small text pointer in the repository in place of the real file. The check looks
// at the beginning of the blob alone.
bool is_lfs_pointer(std::string_view blob) { return blob.starts_with(k_lfs_pointer_version_line); }

// An empty string means that the root itself is a skill, while no value means that the entry is
// not a manifest. "a/SKILL.md" gives "a". The match respects case, so "a/skill.md" gives none.
std::optional<std::string> skill_manifest_directory(const RepositoryTreeEntry& entry) {
  if (!entry.regular) return std::nullopt;
  if (entry.path == k_manifest_name) return std::string();
  if (entry.path.size() > k_manifest_name.size() && entry.path.ends_with(k_manifest_suffix)) {
    return entry.path.substr(0, entry.path.size() - k_manifest_suffix.size());
  }
  return std::nullopt;
}

// Keeps the outermost skill folders: from "a", "a/b" and "ab" it keeps "a" and "ab". Symbolic
// links named like a manifest do not count.
std::vector<std::string> skill_directories(const std::vector<RepositoryTreeEntry>& entries) {
  std::vector<std::string> found;
  for (const RepositoryTreeEntry& entry : entries) {
    if (auto directory = skill_manifest_directory(entry)) found.push_back(std::move(*directory));
  }
  // Sorting puts a folder before everything below it, so an enclosing folder is already in `kept`
  // when an inner one is tested. The root, as the empty string, comes first and takes in all the
  // others.
  std::sort(found.begin(), found.end());
  std::vector<std::string> kept;
  for (std::string& directory : found) {
    const bool contained = std::any_of(kept.begin(), kept.end(), [&](const std::string& outer) {
      return outer.empty() || directory == outer ||
             (directory.size() > outer.size() && directory.starts_with(outer) &&
              directory[outer.size()] == '/');
    });
    if (!contained) kept.push_back(std::move(directory));
  }
  return kept;
}

// The slash after the prefix is required, so "ab/x" is not in "a". An empty directory contains
// every entry.
bool path_in_directory(const RepositoryTreeEntry& entry, std::string_view directory) {
  if (directory.empty() || entry.path == directory) return true;
  return entry.path.size() > directory.size() && entry.path.starts_with(directory) &&
         entry.path[directory.size()] == '/';
}

// Refuses a skill whose files could not be taken over as they are: paths that differ only in case,
// a further manifest below the skill's own, and entries that are not regular files. Entries
// outside the given directories are ignored.
GitResult<void> reject_nested_skill(const std::vector<RepositoryTreeEntry>& entries,
                                    const std::vector<std::string>& directories,
                                    std::string_view base) {
  std::unordered_set<std::string> lowercased;
  for (const RepositoryTreeEntry& entry : entries) {
    const bool inside =
        std::any_of(directories.begin(), directories.end(),
                    [&](const std::string& d) { return path_in_directory(entry, d); });
    if (!inside) continue;
    // "Docs/a.md" and "docs/A.md" would be one file on a file system that ignores case. The set
    // covers all given directories together.
    if (!lowercased.insert(content_contracts::unicode_lowercase(entry.path)).second) {
      return unsafe(std::string(k_case_colliding_path));
    }
    if (entry.regular) {
      for (const std::string& directory : directories) {
        // A skill's own manifest also ends with the suffix, so it has to be let through before the
        // nesting test.
        if (entry.path == own_manifest(directory)) continue;
        if (entry.path.ends_with(k_manifest_suffix) && path_in_directory(entry, directory)) {
          return unsafe(std::string(k_nested_skill_at) + repository_path(entry, base));
        }
      }
    } else {
      return unsafe(std::string(k_unsupported_repository_entry) + repository_path(entry, base) +
                    " (" + entry.kind + ")");
    }
  }
  return {};
}

// Rewrites the path relative to the skill: "skills/pdf/run.sh" in "skills/pdf" becomes "run.sh".
// Gives none if the entry lies outside or its content has not been loaded.
std::optional<CandidateFile> candidate_file_from_entry(std::string_view directory,
                                                       const RepositoryTreeEntry& entry) {
  std::string relative = entry.path;
  if (!directory.empty()) {
    if (!(entry.path.size() > directory.size() && entry.path.starts_with(directory) &&
          entry.path[directory.size()] == '/')) {
      return std::nullopt;
    }
    relative = entry.path.substr(directory.size() + 1);
  }
  if (!entry.content) return std::nullopt;
  return CandidateFile{std::move(relative), *entry.content, entry.executable};
}

// Reads the files of one skill at a commit. The order matters: the folder is found, its structure
// checked and the listed sizes compared with the limits, and the blobs are read last.
GitResult<std::vector<CandidateFile>> read_repository_candidate(
    const GitRepositoryCache& cache, std::string_view commit, std::string_view subpath,
    std::string_view content_path, const RepositoryReadLimits& limits) {
  if (auto checked = check_git_reference(commit); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto normalized = normalize_relative_path(subpath);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  const std::string base = std::move(*normalized);
  auto listed = list_repository_path(cache, commit, base);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<RepositoryTreeEntry>& entries = *listed;

  std::optional<std::string> skill;
  for (std::string& directory : skill_directories(entries)) {
    // `content_path` is matched against the label, the same value that new_skill_candidate stores
    // as the relative path. A skill at the base itself is therefore found by its label and not by
    // an empty string.
    if (skill_directory_label(directory, base) == content_path) {
      skill = std::move(directory);
      break;
    }
  }
  if (!skill) {
    return std::unexpected(SourceObservationError::io(content_contracts::IoError{
        ENOENT, std::string(k_content_path_not_present) + std::string(content_path)}));
  }
  if (auto checked = reject_nested_skill(entries, {*skill}, base); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  // Sizes come with the listing, so an oversized skill is refused before anything is read.
  std::uint64_t total = 0;
  for (const RepositoryTreeEntry& entry : entries) {
    if (!entry.regular || !path_in_directory(entry, *skill) || !entry.size) continue;
    if (*entry.size > limits.max_file_bytes) {
      return unsafe(std::string(k_repository_file_too_large) + repository_path(entry, base));
    }
    total += *entry.size;
    if (total > limits.max_total_bytes) {
      // A bare entry with just the folder path lets repository_path build the name for the
      // message.
      RepositoryTreeEntry folder;
      folder.path = *skill;
      return unsafe(std::string(k_repository_skill_too_large) + repository_path(folder, base));
    }
  }
  std::vector<CandidateFile> files;
  for (RepositoryTreeEntry& entry : entries) {
    if (!entry.regular || !path_in_directory(entry, *skill)) continue;
    auto blob = read_repository_blob(cache, entry.object);
    if (!blob) return std::unexpected(std::move(blob.error()));
    if (is_lfs_pointer(*blob)) {
      return unsafe(std::string(k_lfs_pointer_at) + repository_path(entry, base));
    }
    entry.content = std::move(*blob);
    if (auto file = candidate_file_from_entry(*skill, entry)) files.push_back(std::move(*file));
    // The candidate file has its own copy by now. Dropping this one keeps the listing from holding
    // the whole skill a second time.
    entry.content.reset();
  }
  return files;
}

// Maps the label of each skill folder to a hash over its entries. Object ids already depend on the
// content, so a changed file shows without reading any blob. The hash also covers path and kind,
// so a rename or a new executable bit changes it too.
GitResult<std::map<std::string, std::string>> list_saved_content_fingerprints(
    const GitRepositoryCache& cache, std::string_view revision) {
  if (auto checked = check_saved_revision(revision); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto listed = list_repository_path(cache, revision, "");
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::map<std::string, std::string> fingerprints;
  for (const std::string& directory : skill_directories(*listed)) {
    base::Sha256 digest;
    for (const RepositoryTreeEntry& entry : *listed) {
      if (!path_in_directory(entry, directory)) continue;
      feed_length_prefixed(digest, entry.path);
      feed_length_prefixed(digest, entry.kind);
      feed_length_prefixed(digest, entry.object);
    }
    fingerprints.insert_or_assign(skill_directory_label(directory, ""), digest.finish_hex());
  }
  return fingerprints;
}

// Looks for the readme at the root, as the whole path is compared: "README.md" matches and
// "docs/README.md" does not. The first match decides. If it has no size, is too large or is not
// valid UTF-8, the result is a success without text, whereas a failed git call is an error.
GitResult<std::optional<std::string>> read_saved_readme(const GitRepositoryCache& cache,
                                                        std::string_view revision) {
  if (auto checked = check_saved_revision(revision); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto listed = list_repository_path(cache, revision, "");
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const RepositoryTreeEntry& entry : *listed) {
    if (!entry.regular || !equals_ignoring_ascii_case(entry.path, k_readme_name)) continue;
    if (!entry.size || *entry.size > k_readme_read_limit) return std::optional<std::string>{};
    auto blob = read_repository_blob(cache, entry.object);
    if (!blob) return std::unexpected(std::move(blob.error()));
    if (!base::is_valid_utf8(*blob)) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*blob));
  }
  return std::optional<std::string>{};
}

}  // namespace corvane::source_providers
