#include "corvane/content_contracts/skill_folder_reader.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/platform/fs/file_reading.hpp"
#include "reader/file_tree.hpp"

namespace corvane::content_contracts {
namespace {

using file_tree::EntryStat;
using file_tree::TreeWalker;
using file_tree::UniqueFd;
using file_tree::WalkEntry;

constexpr std::size_t k_read_buffer_bytes = 65536;

using Error = SourceObservationError;

std::unexpected<Error> io_failure(IoError error) {
  return std::unexpected(Error::io(std::move(error)));
}
std::unexpected<Error> unsafe(std::string_view message) {
  return std::unexpected(Error::unsafe_content(std::string(message)));
}
// The refusal of one entry, named by its path below the candidate folder so that the user can
// find it; a name that is not UTF-8 is shown with U+FFFD for its bad bytes.
std::unexpected<Error> unsafe_entry(std::string_view message, std::string_view relative) {
  return std::unexpected(
      Error::unsafe_content(std::string(message), base::replace_invalid_utf8(relative)));
}

Error from_walk(const file_tree::WalkFailure& failure) {
  return failure.changed ? Error::changed() : Error::io(failure.error);
}

bool is_path_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_safe_candidate_path(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return false;
  if (!path.empty() && path[0] == '/') return false;
  if (path.size() >= 2 && is_path_drive_letter(path[0]) && path[1] == ':') return false;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == ".." || (piece == "." && first)) return false;
    first = false;
  }
  return true;
}

// Component-wise containment of canonical paths; the root itself is within.
bool lies_within(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// Joins the components of `relative` that name something ("" and "." do not), so no trailing
// "/" makes the system follow a final link that the candidate check must see.
std::string join(std::string_view root, std::string_view relative) {
  std::string joined(root);
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view piece = relative.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(piece);
  }
  return joined;
}

std::expected<TreeObservation, Error> observe_tree(const std::string& directory) {
  TreeObservation observation;
  TreeWalker walker(directory);
  while (true) {
    auto entry = walker.next();
    if (!entry) return std::unexpected(from_walk(entry.error()));
    if (!*entry) break;
    observation.emplace(std::move((*entry)->absolute_path), (*entry)->stat.fingerprint);
  }
  return observation;
}

std::expected<void, Error> confirm_tree_unchanged(const std::string& directory,
                                                  const TreeObservation& before) {
  TreeObservation after = CORVANE_TRY(observe_tree(directory));
  if (after != before) return std::unexpected(Error::changed());
  return {};
}

// The limits of entries, depth and size measured on the walk that precedes every read, so a
// skill over them is refused before any of its files is opened, rather than part-way through
// reading them. The checks of each entry during the read stay: the tree may grow meanwhile.
std::expected<void, Error> check_observed_bounds(const std::string& directory,
                                                 const TreeObservation& observation,
                                                 const ReadLimits& limits) {
  std::uint64_t entries = 0;
  std::uint64_t deepest = 0;
  std::optional<std::string_view> too_large;  // the first file over its bound
  std::uint64_t total = 0;
  const std::size_t prefix = directory.size() + (directory.ends_with('/') ? 0 : 1);
  for (const auto& [path, fingerprint] : observation) {
    if (path.size() <= prefix) continue;  // the candidate folder itself
    ++entries;
    const std::string_view relative = std::string_view(path).substr(prefix);
    const auto components =
        static_cast<std::uint64_t>(std::count(relative.begin(), relative.end(), '/') + 1);
    deepest = std::max(deepest, components - (fingerprint.is_directory ? 0 : 1));
    if (fingerprint.is_directory || fingerprint.is_link) continue;
    if (!too_large && fingerprint.size > limits.max_file_bytes) too_large = relative;
    total = fingerprint.size > UINT64_MAX - total ? UINT64_MAX : total + fingerprint.size;
  }
  if (entries > limits.max_entries) return unsafe(k_skill_too_many_entries);
  if (deepest > limits.max_depth) return unsafe(k_skill_too_deep);
  if (too_large) return unsafe_entry(k_file_too_large, *too_large);
  if (total > limits.max_total_bytes) return unsafe(k_content_too_large);
  return {};
}

std::expected<void, Error> check_skill_manifest(const std::string& directory) {
  auto stat = file_tree::stat_path(join(directory, k_skill_manifest));
  if (!stat) return io_failure(stat.error());
  // A special file could block the read or never end, so only a regular file counts.
  if (!stat->is_regular) return unsafe_entry(k_manifest_not_regular, k_skill_manifest);
  return {};
}

// The checks every walked entry passes; the relative path it keeps in the bundle.
class EntryClassifier {
 public:
  std::expected<std::string, Error> classify(const WalkEntry& entry) {
    const FileFingerprint& fingerprint = entry.stat.fingerprint;
    const std::string& relative = entry.relative_path;
    if (fingerprint.is_link) return unsafe_entry(k_unsupported_entry, relative);
    // Devices, pipes and sockets cannot be carried as content, and reading one may never end.
    if (!fingerprint.is_directory && !entry.stat.is_regular) {
      return unsafe_entry(k_unsupported_entry, relative);
    }
    if (!base::is_valid_utf8(relative)) return unsafe_entry(k_path_not_utf8, relative);
    // "\" is an ordinary character in a name here, but a separator on other devices the
    // library syncs to; such a name cannot be reproduced faithfully.
    if (relative.find('\\') != std::string::npos)
      return unsafe_entry(k_unsupported_entry, relative);
    if (!keys_.insert(unicode_lowercase(relative)).second) {
      return unsafe_entry(k_case_conflict, relative);
    }
    if (relative.size() >= 9 && std::string_view(relative).ends_with("/SKILL.md")) {
      return unsafe_entry(k_nested_skill, relative);
    }
    return relative;
  }

 private:
  std::unordered_set<std::string> keys_;
};

struct FileEntry {
  std::string relative_path;
  std::string absolute_path;
  bool executable = false;
  std::uint64_t size = 0;
};

struct Listing {
  std::vector<std::string> directories;
  std::vector<FileEntry> files;
};

// Walks the candidate directory, classifying every entry; `on_file` runs as each file enters
// the list.
template <typename OnFile>
std::expected<Listing, Error> list_entries(const std::string& directory,
                                           const CancellationFlag* cancellation,
                                           const ReadLimits& limits, OnFile&& on_file) {
  // `on_file` gets the walked folder's handle, so reading while walking needs none of its own.
  Listing listing;
  EntryClassifier classifier;
  TreeWalker walker(directory);
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  while (true) {
    if (cancellation != nullptr && cancellation->is_cancelled()) {
      return std::unexpected(Error::cancelled());
    }
    auto next = walker.next();
    if (!next) return std::unexpected(from_walk(next.error()));
    if (!*next) break;
    const WalkEntry& entry = **next;
    std::string relative = CORVANE_TRY(classifier.classify(entry));
    if (relative.empty()) continue;
    if (++entries > limits.max_entries) return unsafe(k_skill_too_many_entries);
    // A folder's depth is its components; a file may lie in a folder of the greatest depth.
    const auto components =
        static_cast<std::uint64_t>(std::count(relative.begin(), relative.end(), '/') + 1);
    if (components - (entry.stat.fingerprint.is_directory ? 0 : 1) > limits.max_depth) {
      return unsafe(k_skill_too_deep);
    }
    if (entry.stat.fingerprint.is_directory) {
      listing.directories.push_back(std::move(relative));
      continue;
    }
    const std::uint64_t size = entry.stat.fingerprint.size;
    if (size > limits.max_file_bytes) return unsafe_entry(k_file_too_large, relative);
    total += size;
    if (total > limits.max_total_bytes) return unsafe(k_content_too_large);
    FileEntry file{std::move(relative), entry.absolute_path, entry.stat.owner_executable, size};
    CORVANE_TRY(on_file(walker.anchor(), file, entry.stat));
    listing.files.push_back(std::move(file));
  }
  return listing;
}

// (parent, last component); trailing "/" and "." components do not count. Nothing for the
// root, the empty path and a path ending in "..".
std::optional<std::pair<std::string, std::string>> split_last_component(std::string_view path) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      if (path.empty()) path = "/";
      continue;
    }
    break;
  }
  if (path.empty() || path == "/" || path == "." || path == "..") return std::nullopt;
  std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") return std::nullopt;
  std::string_view parent = slash == std::string_view::npos ? std::string_view()
                            : slash == 0                    ? path.substr(0, 1)
                                                            : path.substr(0, slash);
  return std::pair{std::string(parent), std::string(last)};
}

std::expected<UniqueFd, Error> open_file(int anchor_fd, const std::string& relative) {
  // Non-blocking, so a pipe swapped in after the listing cannot hang the open.
  auto fd = file_tree::open_beneath(anchor_fd, relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) return io_failure(fd.error());
  return std::move(*fd);
}

// The fingerprint through the open handle and through the path must both still be `expected`.
std::expected<void, Error> verify_file_unchanged(int fd, const std::string& path,
                                                 const FileFingerprint& expected) {
  auto through_handle = file_tree::stat_open(fd);
  if (!through_handle) return io_failure(through_handle.error());
  auto through_path = file_tree::stat_path(path);
  if (!through_path) return io_failure(through_path.error());
  if (through_handle->fingerprint != expected || through_path->fingerprint != expected) {
    return std::unexpected(Error::changed());
  }
  return {};
}

std::expected<std::size_t, Error> read_some(int fd, char* buffer, std::size_t capacity) {
  auto n = platform::read_some_fd(fd, std::span<char>(buffer, capacity));
  if (!n) return io_failure(IoError::from_errno(n.error().code));
  return *n;
}

// Exactly `size` bytes, the size the file was listed with (and checked against the limits);
// one more read must find the end. A file that came out shorter or longer changed while it
// was read.
std::expected<std::string, Error> read_listed_size(int fd, std::uint64_t size) {
  std::string bytes;
  std::expected<void, Error> outcome;
  // No zero fill: every byte kept is one the read wrote.
  bytes.resize_and_overwrite(size, [&](char* data, std::size_t capacity) {
    std::size_t filled = 0;
    while (filled < capacity) {
      auto n = read_some(fd, data + filled, capacity - filled);
      if (!n) {
        outcome = std::unexpected(std::move(n.error()));
        break;
      }
      if (*n == 0) break;
      filled += *n;
    }
    return filled;
  });
  CORVANE_TRY(outcome);
  if (bytes.size() != size) return std::unexpected(Error::changed());
  char past_end = 0;
  if (CORVANE_TRY(read_some(fd, &past_end, 1)) != 0) return std::unexpected(Error::changed());
  return bytes;
}

}  // namespace

std::expected<std::string, SourceObservationError> resolve_candidate_directory(
    std::string_view source_root, std::string_view relative_path) {
  auto root = file_tree::canonicalize(std::string(source_root));
  if (!root) return io_failure(root.error());
  if (!is_safe_candidate_path(relative_path)) {
    return std::unexpected(Error::invalid_input(std::string(relative_path)));
  }
  const std::string joined = join(*root, relative_path);
  auto stat = file_tree::stat_path(joined);
  if (!stat) return io_failure(stat.error());
  if (stat->fingerprint.is_link) return unsafe(k_candidate_is_link);
  auto candidate = file_tree::canonicalize(joined);
  if (!candidate) return io_failure(candidate.error());
  if (!lies_within(*candidate, *root)) return unsafe(k_candidate_escapes);
  if (!stat->fingerprint.is_directory) return unsafe(k_candidate_kind_mismatch);
  return *candidate;
}

std::expected<ContentHash, SourceObservationError> read_skill_directory(
    std::string_view source_root, std::string_view relative_path,
    const CancellationFlag& cancellation, ReadLimits limits) {
  const std::string directory =
      CORVANE_TRY(resolve_candidate_directory(source_root, relative_path));
  const TreeObservation before = CORVANE_TRY(observe_tree(directory));
  CORVANE_TRY(check_skill_manifest(directory));
  CORVANE_TRY(check_observed_bounds(directory, before, limits));
  auto no_file_work = [](int, const FileEntry&, const EntryStat&) -> std::expected<void, Error> {
    return {};
  };
  Listing listing = CORVANE_TRY(list_entries(directory, &cancellation, limits, no_file_work));
  sort_paths(listing.directories);
  std::stable_sort(
      listing.files.begin(), listing.files.end(),
      [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });

  auto anchor = file_tree::open_directory(directory);
  if (!anchor) return io_failure(anchor.error());
  ContentHasher hasher;
  for (const std::string& path : listing.directories) hasher.add_directory(path);
  std::vector<char> buffer(k_read_buffer_bytes);
  for (const FileEntry& file : listing.files) {
    hasher.begin_file(file.relative_path, file.executable);
    auto expected = file_tree::stat_path(file.absolute_path);
    if (!expected) return io_failure(expected.error());
    UniqueFd fd = CORVANE_TRY(open_file(anchor->get(), file.relative_path));
    CORVANE_TRY(verify_file_unchanged(fd.get(), file.absolute_path, expected->fingerprint));
    while (true) {
      if (cancellation.is_cancelled()) return std::unexpected(Error::cancelled());
      std::size_t n = CORVANE_TRY(read_some(fd.get(), buffer.data(), buffer.size()));
      if (n == 0) {
        CORVANE_TRY(verify_file_unchanged(fd.get(), file.absolute_path, expected->fingerprint));
        break;
      }
      hasher.update_file(std::string_view(buffer.data(), n));
    }
    hasher.end_file();
  }
  ContentHash hash = hasher.finish();
  CORVANE_TRY(confirm_tree_unchanged(directory, before));
  return hash;
}

std::expected<ContentBundle, SourceObservationError> read_skill_content(
    std::string_view source_root, std::string_view relative_path, std::string_view origin,
    std::string_view name, ReadLimits limits) {
  const std::string directory =
      CORVANE_TRY(resolve_candidate_directory(source_root, relative_path));
  const TreeObservation before = CORVANE_TRY(observe_tree(directory));
  CORVANE_TRY(check_skill_manifest(directory));
  CORVANE_TRY(check_observed_bounds(directory, before, limits));
  ContentBundle bundle;
  bundle.origin = std::string(origin);
  bundle.name = std::string(name);
  auto read_whole = [&](int anchor, const FileEntry& file,
                        const EntryStat& stat) -> std::expected<void, Error> {
    UniqueFd fd = CORVANE_TRY(open_file(anchor, file.relative_path));
    auto opened = file_tree::stat_open(fd.get());
    if (!opened) return io_failure(opened.error());
    if (opened->fingerprint != stat.fingerprint) return std::unexpected(Error::changed());
    std::string bytes = CORVANE_TRY(read_listed_size(fd.get(), file.size));
    bundle.files.push_back(ContentFile{file.relative_path, std::move(bytes), file.executable});
    return {};
  };
  Listing listing = CORVANE_TRY(list_entries(directory, nullptr, limits, read_whole));
  bundle.directories = std::move(listing.directories);
  CORVANE_TRY(confirm_tree_unchanged(directory, before));
  return bundle;
}

std::string canonicalize_existing_prefix(std::string_view path) {
  std::string current(path);
  std::vector<std::string> missing;  // the last component first
  while (true) {
    if (auto canonical = file_tree::canonicalize(current)) {
      std::string result = std::move(*canonical);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (result.back() != '/') result.push_back('/');
        result.append(*it);
      }
      return base::replace_invalid_utf8(result);
    }
    auto split = split_last_component(current);
    if (!split) return base::replace_invalid_utf8(path);
    missing.push_back(std::move(split->second));
    current = std::move(split->first);
  }
}

bool is_read_bound_refusal(std::string_view message) {
  return message == k_file_too_large || message == k_content_too_large ||
         message == k_skill_too_many_entries || message == k_skill_too_deep;
}

}  // namespace corvane::content_contracts
