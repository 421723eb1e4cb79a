/*
 * Prepares a read-only folder with the files of one saved Git revision, either the whole
 * repository or a single skill, so that it can be browsed. stage_browse_checkout leads the way: it
 * lists the revision, finds the skill, vets the entries and the target's parent, and then
 * publishes a new checkout or verifies the one in place. Files are written to a stage folder first
 * and renamed into place, so a half-written checkout doesn't appear under the final name. An
 * existing checkout is compared with the repository byte by byte and replaced when it differs.
 */
#include "corvane/source_providers/git/browse_checkout.hpp"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <unordered_set>
#include <utility>

#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/unique_fd.hpp"
#include "corvane/source_providers/git/saved_revision.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"
#include "corvane/source_providers/scan/local_path.hpp"
#include "unsafe_content.hpp"

namespace corvane::source_providers {
namespace {

namespace fs = std::filesystem;

std::unexpected<SourceObservationError> checkout_io_failure(const platform::FsError& error) {
  return std::unexpected(SourceObservationError::io(to_io_error(error)));
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty path gives one empty part. The
// views point into the argument, so its text must outlive the result.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Compares without regard to ASCII case, since on a file system that ignores case ".GIT" opens the
// same folder as ".git".
bool is_dot_git(std::string_view part) {
  if (part.size() != 4 || part[0] != '.') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(part[1]) == 'g' && lower(part[2]) == 'i' && lower(part[3]) == 't';
}

// Checkout files are read-only, so that an edit in a file manager takes a deliberate step; the
// owner-execute bit follows the tree.
unsigned checkout_file_mode(const RepositoryTreeEntry& entry) {
  return entry.executable ? 0555 : 0444;
}

GitResult<void> write_new_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  // O_EXCL makes the open fail if the name is taken, even by a symlink, so nothing already there
  // is overwritten or followed. The mode without write bits doesn't hinder this descriptor, as it
  // applies to later opens.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return checkout_io_failure(platform::last_fs_error());
  if (auto written = platform::write_all_fd(fd.get(), bytes); !written) {
    return checkout_io_failure(written.error());
  }
  return {};
}

GitResult<fs::path> canonical_browse_path(const fs::path& browse_directory) {
  auto canonical = canonicalize_path(browse_directory);
  if (!canonical) return std::unexpected(SourceObservationError::io(std::move(canonical.error())));
  return std::move(*canonical);
}

// Removes the stage folder when the browse ends unless it was published.
class CheckoutStage {
 public:
  explicit CheckoutStage(fs::path path) : path_(std::move(path)) {}
  // Copying is ruled out because two owners would each remove the same folder.
  CheckoutStage(const CheckoutStage&) = delete;
  CheckoutStage& operator=(const CheckoutStage&) = delete;
  ~CheckoutStage() {
    // A destructor can't report an error, so a failed removal is ignored and may leave the stage
    // folder behind.
    if (!published_) (void)platform::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void published() { published_ = true; }

 private:
  fs::path path_;
  bool published_ = false;
};

// A differing checkout is written again; a cancellation or a failing Git run is not a
// difference.
bool checkout_differs(const SourceObservationError& error) {
  // Io counts as a difference because a file deleted from the checkout shows up as a failed status
  // lookup, and writing the checkout again cures that.
  return error.is<SourceObservationError::UnsafeContent>() ||
         error.is<SourceObservationError::Io>();
}

// already_present means that another run's folder stands under the name. Its content is unknown at
// that point, so the caller has to verify it.
enum class Publication { published, already_present };

// Writes the checkout into a new stage folder beside it; with `replace`, the folder in place
// is removed just before the stage takes its name.
GitResult<Publication> publish_checkout(const GitRepositoryCache& cache, const fs::path& parent,
                                        const fs::path& browse_directory,
                                        const std::vector<RepositoryTreeEntry>& entries,
                                        const std::optional<std::string>& directory,
                                        const CancellationFlag& cancellation, bool replace) {
  // The stage lies in the same parent as its final name, because a rename can't cross file
  // systems.
  auto made = platform::make_private_temp_directory(parent, k_browse_stage_prefix);
  if (!made) return checkout_io_failure(made.error());
  CheckoutStage stage(std::move(*made));
  if (auto written = write_browse_files(cache, stage.path(), entries, directory, cancellation);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The last look at the cancellation flag. Past this point a removal may happen, and stopping
  // between it and the rename would leave no checkout at all.
  if (cancellation.is_cancelled()) return std::unexpected(SourceObservationError::cancelled());
  if (replace) {
    // The old folder goes only after the new files are completely written, so a failed blob read
    // or a full disk leaves the previous checkout in place.
    if (auto removed = platform::remove_tree(browse_directory); !removed) {
      return checkout_io_failure(removed.error());
    }
  }
  if (auto moved = platform::rename_no_replace(stage.path(), browse_directory); !moved) {
    // Another browse of the same revision published its checkout first.
    if (moved.error().code == EEXIST || moved.error().code == ENOTEMPTY) {
      return Publication::already_present;
    }
    return checkout_io_failure(moved.error());
  }
  // Set only after the rename succeeded. On the earlier returns, including already_present, the
  // stage's destructor clears the unused files away.
  stage.published();
  return Publication::published;
}

GitResult<void> verify_existing(const GitRepositoryCache& cache, const fs::path& browse_directory,
                                const std::vector<RepositoryTreeEntry>& entries,
                                const std::optional<std::string>& directory,
                                const CancellationFlag& cancellation) {
  auto status = platform::inspect_entry(browse_directory);
  if (!status) return checkout_io_failure(status.error());
  // stage_browse_checkout compares against exactly this error to tell a foreign link or file from
  // an altered checkout, so the two must keep using the same text.
  if (status->is_symlink() || !status->is_directory()) {
    return unsafe(std::string(k_browse_not_directory));
  }
  return verify_browse_checkout(cache, browse_directory, entries, directory, cancellation);
}

}  // namespace

// The result has three meanings: no value stands for the whole repository, an empty string for a
// skill at the repository root, and other text for that skill's folder. The saved path "." leads
// to the empty string. A skill no longer found at the revision is reported as ENOENT.
GitResult<std::optional<std::string>> locate_saved_skill(
    const std::optional<std::string>& relative_path,
    const std::vector<RepositoryTreeEntry>& entries) {
  if (!relative_path) return std::optional<std::string>{};
  std::string wanted;
  if (*relative_path != ".") {
    auto normalized = normalize_relative_path(*relative_path);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    wanted = std::move(*normalized);
  }
  for (std::string& directory : skill_directories(entries)) {
    // A saved path may match either the directory itself or its label, and the directory is
    // returned in both cases, so later steps work with real tree paths.
    if (directory == wanted || skill_directory_label(directory, "") == wanted) {
      return std::optional<std::string>(std::move(directory));
    }
  }
  return std::unexpected(SourceObservationError::io(
      content_contracts::IoError{ENOENT, std::string(k_skill_absent_at_revision)}));
}

// Returns the entries to write, or fails on the first one that can't be represented faithfully in
// a folder. Refusing instead of skipping matters, as a skipped entry would leave a checkout that
// silently lacks part of the revision.
GitResult<std::vector<RepositoryTreeEntry>> check_stage_entries(
    const std::vector<RepositoryTreeEntry>& entries, const std::optional<std::string>& directory) {
  if (directory) {
    if (auto checked = reject_nested_skill(entries, {*directory}); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  // No directory and the root directory both become an empty string here, which turns the filter
  // below off. They differ only in the nested skill check above.
  const std::string skill = directory.value_or(std::string());
  std::map<std::string, std::string> prefixes;  // lowercase form to the prefix first seen
  std::unordered_set<std::string> seen;
  std::vector<RepositoryTreeEntry> selected;
  for (const RepositoryTreeEntry& entry : entries) {
    // Entries outside the skill are passed over before any check, so an odd path elsewhere in the
    // repository doesn't block browsing this skill.
    if (!skill.empty() && !path_in_directory(entry, skill)) continue;
    if (auto normalized = normalize_relative_path(entry.path); !normalized) {
      return std::unexpected(std::move(normalized.error()));
    }
    const std::string unsupported = std::string(k_unsupported_repository_path) + entry.path;
    // Every prefix ending at a "/" boundary, the whole path last.
    for (std::size_t slash = entry.path.find('/');; slash = entry.path.find('/', slash + 1)) {
      std::string prefix = entry.path.substr(0, slash);
      auto [at, inserted] = prefixes.emplace(content_contracts::unicode_lowercase(prefix), prefix);
      // With "Docs/a" and then "docs/b", the prefix "Docs" is stored under "docs"; the second path
      // finds it there spelled differently and is refused. On a file system that ignores case the
      // two folders would merge into one.
      if (!inserted && at->second != prefix) {
        return unsafe(std::string(k_case_colliding_directory));
      }
      if (slash == std::string::npos) break;
    }
    if (!entry.regular) return unsafe(unsupported);
    // An exact repeat of a path gets past the prefix test, since its spelling is the same, so it
    // needs a set of its own.
    if (!seen.insert(entry.path).second) return unsafe(unsupported);
    // Looks at each component, so a ".git" is caught at any depth and the checkout can't hold what
    // Git would take for repository data.
    for (std::string_view part : split_components(entry.path)) {
      if (is_dot_git(part)) return unsafe(unsupported);
    }
    selected.push_back(entry);
  }
  return selected;
}

GitResult<std::string> skill_relative_path(const RepositoryTreeEntry& entry,
                                           const std::optional<std::string>& directory) {
  if (!directory || directory->empty()) return entry.path;
  // The slash test keeps sibling folders apart: for the skill "skills/a", the path "skills/ab/x"
  // has "b" at position 8 and is refused, while "skills/a/SKILL.md" gives "SKILL.md".
  if (entry.path.size() > directory->size() && entry.path.starts_with(*directory) &&
      entry.path[directory->size()] == '/') {
    return entry.path.substr(directory->size() + 1);
  }
  return unsafe(std::string(k_path_outside_skill));
}

// Walks down from the checkout folder one component at a time, because a symlink in the middle of
// the path would not show in a status of the final file alone. On success the entry is known to
// have a size, which verify_browse_checkout relies on when it dereferences it.
GitResult<fs::path> verify_prepared_file(const fs::path& browse_directory,
                                         std::string_view relative_path,
                                         const RepositoryTreeEntry& entry) {
  const std::vector<std::string_view> parts = split_components(relative_path);
  fs::path current = browse_directory;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    current /= std::string(parts[i]);
    auto status = platform::inspect_entry(current);
    if (!status) return checkout_io_failure(status.error());
    if (status->is_symlink()) return unsafe(std::string(k_prepared_link_or_invalid));
    const bool last = i + 1 == parts.size();
    if (!last && !status->is_directory()) return unsafe(std::string(k_prepared_link_or_invalid));
    // Comparing sizes first finds many changes without reading the file. An entry without a
    // recorded size can't be confirmed and fails as well.
    if (last && (status->is_directory() || !entry.size || *entry.size != status->size)) {
      return unsafe(std::string(k_prepared_content_modified));
    }
  }
  return current;
}

// Finds what a check of the expected files can't: files that were added. Each file found is struck
// from the set, one that isn't in it is unexpected, and whatever remains at the end is missing.
// The set is taken by value because it is used up.
GitResult<void> verify_prepared_tree(const fs::path& browse_directory,
                                     std::set<std::string> expected) {
  // The empty string stands for the checkout folder itself. A stack in place of recursion keeps
  // deep trees from growing the call stack.
  std::vector<std::string> stack{std::string()};  // relative folders still to walk
  while (!stack.empty()) {
    const std::string relative = std::move(stack.back());
    stack.pop_back();
    const fs::path folder = relative.empty() ? browse_directory : browse_directory / relative;
    auto fd = platform::open_nofollow(folder);
    if (!fd) return checkout_io_failure(fd.error());
    auto names = platform::list_directory_fd(fd->get());
    if (!names) return checkout_io_failure(names.error());
    for (const std::string& name : *names) {
      // Entries are inspected through the open descriptor, so the names and their statuses come
      // from the same folder even if its path is swapped meanwhile.
      auto status = platform::inspect_entry_at(fd->get(), name);
      if (!status) return checkout_io_failure(status.error());
      const std::string path = relative.empty() ? name : relative + "/" + name;
      if (status->is_symlink()) return unsafe(std::string(k_prepared_contains_link));
      if (status->is_directory()) {
        stack.push_back(path);
        continue;
      }
      if (!base::is_valid_utf8(path)) return unsafe(std::string(k_prepared_path_not_utf8));
      if (expected.erase(path) == 0) return unsafe(std::string(k_prepared_unexpected_content));
    }
  }
  if (!expected.empty()) return unsafe(std::string(k_prepared_content_missing));
  return {};
}

// Makes sure the checkout's parent lies under the folder that holds the repository cache, creating
// levels that are missing. For the repository "/cache/repo" and the checkout "/cache/browse/r1/s",
// the root is "/cache", and "browse" and "r1" are checked or made in turn.
GitResult<fs::path> ensure_browse_parent(const fs::path& repository,
                                         const fs::path& browse_directory) {
  const fs::path parent = browse_directory.parent_path();
  if (parent.empty() || parent == browse_directory) {
    return unsafe(std::string(k_browse_has_no_parent));
  }
  const fs::path root = repository.parent_path();
  if (root.empty() || root == repository) return unsafe(std::string(k_cache_root_missing));
  auto root_part = root.begin();
  auto part = parent.begin();
  // Compares whole components, so "/cache2/x" doesn't pass as lying under "/cache" as it would in
  // a comparison of text.
  for (; root_part != root.end(); ++root_part, ++part) {
    if (part == parent.end() || *part != *root_part) {
      return unsafe(std::string(k_browse_escapes_root));
    }
  }
  fs::path current = root;
  for (; part != parent.end(); ++part) {
    const std::string name = part->native();
    // The prefix test is purely textual, and "/cache/../other" would get through it, so ".." has
    // to be refused here.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return unsafe(std::string(k_invalid_browse_path));
    }
    current /= name;
    auto status = platform::inspect_entry(current);
    // Only a missing level is created. Other lookup failures, such as a denied permission, are
    // returned, since creating the folder wouldn't solve them.
    if (!status) {
      if (!status.error().is_not_found()) return checkout_io_failure(status.error());
      if (auto made = platform::make_directories(current); !made)
        return checkout_io_failure(made.error());
      continue;
    }
    // Whatever exists at this level has to be a real folder; a link could lead the checkout out of
    // the cache root.
    if (!status->is_directory()) return unsafe(std::string(k_browse_link_or_file));
  }
  return parent;
}

// Expects entries that check_stage_entries has passed and a stage folder that is still empty, as
// write_new_file fails on a name already in use. After an error the files written so far stay, and
// removing them is up to the stage's owner.
GitResult<void> write_browse_files(const GitRepositoryCache& cache, const fs::path& stage,
                                   const std::vector<RepositoryTreeEntry>& entries,
                                   const std::optional<std::string>& directory,
                                   const CancellationFlag& cancellation) {
  const std::string skill = directory.value_or(std::string());
  for (const RepositoryTreeEntry& entry : entries) {
    if (cancellation.is_cancelled()) return std::unexpected(SourceObservationError::cancelled());
    auto blob = read_saved_source_blob(cache, entry.object, cancellation);
    if (!blob) return std::unexpected(std::move(blob.error()));
    // An LFS pointer is a small text that stands in for the real file, so writing it out would
    // show the reader the wrong content.
    if (is_lfs_pointer(*blob)) return unsafe(std::string(k_lfs_pointer));
    std::string relative;
    if (skill.empty()) {
      relative = entry.path;
    } else if (entry.path.size() > skill.size() && entry.path.starts_with(skill) &&
               entry.path[skill.size()] == '/') {
      relative = entry.path.substr(skill.size() + 1);
    }
    // Still empty when the entry lies outside the skill, so such an entry stops the run instead of
    // being written to the stage folder's own path.
    if (relative.empty()) return unsafe(std::string(k_empty_materialized_path));
    const fs::path target = stage / relative;
    if (auto made = platform::make_directories(target.parent_path()); !made) {
      return checkout_io_failure(made.error());
    }
    if (auto written = write_new_file(target, *blob, checkout_file_mode(entry)); !written) {
      return written;
    }
  }
  return {};
}

// Works in two passes: first each entry's file is compared with its blob, then the folder is
// walked for files that no entry accounts for. The first pass collects the relative paths that the
// second one needs.
GitResult<void> verify_browse_checkout(const GitRepositoryCache& cache,
                                       const fs::path& browse_directory,
                                       const std::vector<RepositoryTreeEntry>& entries,
                                       const std::optional<std::string>& directory,
                                       const CancellationFlag& cancellation) {
  std::set<std::string> expected;
  for (const RepositoryTreeEntry& entry : entries) {
    if (cancellation.is_cancelled()) return std::unexpected(SourceObservationError::cancelled());
    auto relative = skill_relative_path(entry, directory);
    if (!relative) return std::unexpected(std::move(relative.error()));
    auto file = verify_prepared_file(browse_directory, *relative, entry);
    if (!file) return std::unexpected(std::move(file.error()));
    auto fd = platform::open_nofollow(*file);
    if (!fd) return checkout_io_failure(fd.error());
    auto bytes = platform::read_all_fd(fd->get(), *entry.size);
    if (!bytes) return checkout_io_failure(bytes.error());
    auto blob = read_saved_source_blob(cache, entry.object, cancellation);
    if (!blob) return std::unexpected(std::move(blob.error()));
    // Catches edits that keep the length, which the size test in verify_prepared_file lets
    // through.
    if (*bytes != *blob) return unsafe(std::string(k_prepared_content_modified));
    expected.insert(std::move(*relative));
  }
  return verify_prepared_tree(browse_directory, std::move(expected));
}

GitResult<fs::path> stage_browse_checkout(const GitRepositoryCache& cache,
                                          std::string_view revision,
                                          const std::optional<std::string>& candidate_path,
                                          const fs::path& browse_directory,
                                          const CancellationFlag& cancellation) {
  // The revision is checked before it reaches a Git call, and nothing is written until the
  // listing, the skill and the entries have been settled.
  if (auto checked = check_saved_revision(revision); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto listed = list_repository_path(cache, revision, "");
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto directory = locate_saved_skill(candidate_path, *listed);
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto entries = check_stage_entries(*listed, *directory);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto parent = ensure_browse_parent(cache.repository, browse_directory);
  if (!parent) return std::unexpected(std::move(parent.error()));

  auto status = platform::inspect_entry(browse_directory);
  // Only "not found" means there is no checkout yet. Another failure ends the run, as it says
  // nothing about what is at the path.
  if (!status && !status.error().is_not_found()) return checkout_io_failure(status.error());
  if (!status) {
    auto published = publish_checkout(cache, *parent, browse_directory, *entries, *directory,
                                      cancellation, false);
    if (!published) return std::unexpected(std::move(published.error()));
    // When another run got there first, control falls through to the verification below, so its
    // folder is held to the same test as an older checkout.
    if (*published == Publication::published) return canonical_browse_path(browse_directory);
  }
  auto verified = verify_existing(cache, browse_directory, *entries, *directory, cancellation);
  if (!verified) {
    // A link or plain file at the path arrives as unsafe content, which checkout_differs would
    // accept as a reason to rewrite. It is singled out so that something this code didn't put
    // there isn't removed.
    const bool link_or_file = verified.error() == SourceObservationError::unsafe_content(
                                                      std::string(k_browse_not_directory));
    if (link_or_file || !checkout_differs(verified.error())) {
      return std::unexpected(std::move(verified.error()));
    }
    auto published = publish_checkout(cache, *parent, browse_directory, *entries, *directory,
                                      cancellation, true);
    if (!published) return std::unexpected(std::move(published.error()));
    // Between the removal and the rename another run can take the name again. Its checkout is
    // verified once, and a failure is returned instead of replacing it again, so two runs can't
    // keep displacing each other.
    if (*published == Publication::already_present) {
      if (auto again = verify_existing(cache, browse_directory, *entries, *directory, cancellation);
          !again) {
        return std::unexpected(std::move(again.error()));
      }
    }
  }
  return canonical_browse_path(browse_directory);
}

}  // namespace corvane::source_providers
