/*
 * Gives a bundle of directories and files a content hash that does not depend on the order in
 * which distinct paths are listed, checks its paths and size, and compares two bundles. Hashing
 * goes through a ContentHasher, which keeps an outer digest over the records and an inner one for
 * the bytes of the current file. The hasher does not sort, so content_hash feeds it directories
 * first, then files, each in byte order of their paths. Comparison validates both bundles before
 * it merges their entries by path and summarizes each side.
 */
#include "corvane/content_contracts/content_bundle.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "corvane/base/hex.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "corvane/content_contracts/names.hpp"

namespace corvane::content_contracts {
namespace {

// The explicit length keeps the closing zero byte, which a view built from the literal alone would
// drop. These bytes open the outer digest, so changing them changes every content hash.
constexpr std::string_view k_domain_prefix{"corvane-content-v2\0", 19};

// Most significant byte first, whatever the machine's own width and byte order: 258 becomes six
// zero bytes, then 1 and 2.
std::array<std::uint8_t, 8> big_endian_length(std::size_t length) {
  std::array<std::uint8_t, 8> bytes{};
  auto value = static_cast<std::uint64_t>(length);
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  return bytes;
}

void feed_zero(base::Sha256& sha) { sha.update(std::string_view("\0", 1)); }

// The result points into `items`, which must outlive it and stay unchanged meanwhile.
template <typename T>
std::vector<const T*> sorted_by_path(const std::vector<T>& items,
                                     const std::string& (*path_of)(const T&)) {
  std::vector<const T*> sorted;
  sorted.reserve(items.size());
  for (const T& item : items) sorted.push_back(&item);
  // Paths compare as unsigned bytes: "B" comes before "a", and "a-b" before "a/b". A locale-aware
  // order here would change the hashes.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const T* a, const T* b) { return path_of(*a) < path_of(*b); });
  return sorted;
}

const std::string& directory_path(const std::string& path) { return path; }
const std::string& file_path(const ContentFile& file) { return file.path; }

// The returned value converts to a std::expected of any value type that carries a LibraryError, so
// checks with different results can share it.
std::unexpected<LibraryError> invalid(std::string rule) {
  return std::unexpected(LibraryError::invalid_bundle(std::move(rule)));
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The longest prefix of at most `limit` bytes that ends at a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over UTF-8 continuation bytes so that no character is split. With a limit of 5,
  // "abcdé" (6 bytes) has a continuation byte at index 5, so the cut moves to 4 and gives "abcd".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

ContentHasher::ContentHasher() { outer_.update(k_domain_prefix); }

// The length ahead of the path fixes where the path ends in the hashed stream, so neighbouring
// records cannot run into each other.
void ContentHasher::add_directory(std::string_view path) {
  outer_.update(std::string_view("directory\0", 10));
  outer_.update(big_endian_length(path.size()));
  outer_.update(path);
  feed_zero(outer_);
}

// Feeds the file's header to the outer digest; its bytes then go to the inner digest until
// end_file() closes the record.
void ContentHasher::begin_file(std::string_view path, bool executable) {
  outer_.update(std::string_view("file\0", 5));
  outer_.update(big_endian_length(path.size()));
  outer_.update(path);
  const std::array<std::uint8_t, 3> flag = {0x00, static_cast<std::uint8_t>(executable ? 1 : 0),
                                            0x00};
  outer_.update(flag);
  // finish() leaves the inner state fresh; only a file left unended needs clearing.
  if (file_open_) inner_.finish();
  file_open_ = true;
}

void ContentHasher::update_file(std::string_view bytes) { inner_.update(bytes); }
void ContentHasher::update_file(std::span<const std::uint8_t> bytes) { inner_.update(bytes); }

// The outer digest takes the file's 32-byte hash, not its bytes, so content can arrive in pieces
// without its total size being known beforehand.
void ContentHasher::end_file() {
  outer_.update(inner_.finish());
  file_open_ = false;
}

// Gives the same outer input as begin_file, update_file and end_file would for content with this
// digest. The inner digest receives nothing, so the open mark is cleared and the next begin_file
// has nothing to discard.
void ContentHasher::add_hashed_file(std::string_view path, bool executable,
                                    const base::Sha256Digest& digest) {
  begin_file(path, executable);
  outer_.update(digest);
  file_open_ = false;
}

ContentHash ContentHasher::finish() {
  return std::string(k_content_hash_prefix) + outer_.finish_hex();
}

ContentHash content_hash(const ContentBundle& bundle) {
  ContentHasher hasher;
  for (const std::string* directory : sorted_by_path(bundle.directories, directory_path)) {
    hasher.add_directory(*directory);
  }
  for (const ContentFile* file : sorted_by_path(bundle.files, file_path)) {
    hasher.begin_file(file->path, file->executable);
    hasher.update_file(file->bytes);
    hasher.end_file();
  }
  return hasher.finish();
}

// Differs from content_hash in its byte layout: one digest, no domain prefix, no path lengths, and
// file bytes fed directly. matches_content_hash still recomputes it, so a change here would stop
// existing values from matching.
std::string legacy_content_hash(const ContentBundle& bundle) {
  base::Sha256 sha;
  for (const std::string* directory : sorted_by_path(bundle.directories, directory_path)) {
    sha.update(std::string_view("directory\0", 10));
    sha.update(*directory);
    feed_zero(sha);
  }
  for (const ContentFile* file : sorted_by_path(bundle.files, file_path)) {
    sha.update(std::string_view("file\0", 5));
    sha.update(file->path);
    const std::array<std::uint8_t, 3> flag = {
        0x00, static_cast<std::uint8_t>(file->executable ? 1 : 0), 0x00};
    sha.update(flag);
    sha.update(file->bytes);
    feed_zero(sha);
  }
  return sha.finish_hex();
}

// The form of `expected` picks the hash to compute: the prefix selects content_hash, 64 bare hex
// digits the legacy one. Anything else is refused before any hashing.
bool matches_content_hash(const ContentBundle& bundle, std::string_view expected) {
  if (expected.size() < 3) return false;
  if (expected.starts_with(k_content_hash_prefix)) return expected == content_hash(bundle);
  if (expected.size() != 64) return false;
  for (char c : expected) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return expected == legacy_content_hash(bundle);
}

std::expected<void, LibraryError> check_artifact_path(std::string_view path) {
  auto unsafe = [&] { return invalid(std::string(k_unsafe_artifact_path) + std::string(path)); };
  if (path.empty() || path.find('\\') != std::string_view::npos) return unsafe();
  // A NUL would cut the name short at the system call, and a name that is not UTF-8 cannot be
  // carried by the text forms the content travels in.
  if (path.find('\0') != std::string_view::npos || !base::is_valid_utf8(path)) return unsafe();
  if (path[0] == '/') return unsafe();
  // Refuses drive-letter forms, both "C:/x" and the drive-relative "C:x".
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return unsafe();
  bool first = true;
  std::size_t start = 0;
  // After the last piece `start` is size() + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    // Repeated and trailing separators are tolerated: "a//b/" is read as the pieces "a" and "b".
    if (piece.empty()) continue;
    if (piece == "..") return unsafe();
    // A "." is refused only as the leading piece: "./a" fails, "a/./b" passes.
    if (piece == "." && first) return unsafe();
    first = false;
  }
  if (first) return unsafe();  // only separators
  return {};
}

void sort_paths(std::vector<std::string>& paths) { std::stable_sort(paths.begin(), paths.end()); }

// Checks total bytes first, then depth, then entries, so a bundle over several limits reports the
// earliest of these. The set holds views into the bundle's own strings.
std::expected<void, std::string> check_skill_bounds(const ContentBundle& bundle) {
  // Every folder counts once, whether it is listed or only holds a file or a folder.
  std::unordered_set<std::string_view> folders;
  // Adds each proper ancestor: "a/b/c.txt" yields "a" and "a/b".
  auto add_parents = [&](std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  };
  auto depth_of = [](std::string_view path) {
    return static_cast<std::uint64_t>(std::count(path.begin(), path.end(), '/')) + 1;
  };
  std::uint64_t deepest = 0;
  for (const std::string& directory : bundle.directories) {
    folders.insert(directory);
    add_parents(directory);
    deepest = std::max(deepest, depth_of(directory));
  }
  std::uint64_t bytes = 0;
  for (const ContentFile& file : bundle.files) {
    add_parents(file.path);
    // A file's own name is not a folder level, so "a/b/c.txt" has depth 2, the same as the
    // directory "a/b".
    deepest = std::max(deepest, depth_of(file.path) - 1);
    bytes += file.bytes.size();
    if (bytes > k_skill_max_bytes) return std::unexpected(std::string(k_skill_too_many_bytes));
  }
  if (deepest > k_skill_max_depth) return std::unexpected(std::string(k_skill_too_deep));
  if (folders.size() + bundle.files.size() > k_skill_max_entries) {
    return std::unexpected(std::string(k_skill_too_many_entries));
  }
  return {};
}

// Succeeds only if the required fields are filled, each path passes check_artifact_path, no two
// paths are equal ignoring case, and no file is also the parent of another entry.
std::expected<void, LibraryError> validate_content_bundle(const ContentBundle& bundle) {
  if (bundle.origin.empty() || name_key(bundle.name).empty() || bundle.files.empty()) {
    return invalid(std::string(k_bundle_fields_required));
  }
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> file_keys;
  auto check = [&](const std::string& path, bool is_file) -> std::expected<void, LibraryError> {
    CORVANE_TRY(check_artifact_path(path));
    std::string key = unicode_lowercase(path);
    // Directories and files share this set, so a directory "Docs" and a file "docs" clash.
    if (!seen.insert(key).second) {
      return invalid(std::string(k_duplicate_artifact_path) + path);
    }
    if (is_file) file_keys.insert(std::move(key));
    return {};
  };
  for (const std::string& directory : bundle.directories) CORVANE_TRY(check(directory, false));
  for (const ContentFile& file : bundle.files) CORVANE_TRY(check(file.path, true));
  // Runs after both loops because a file may be listed after the entries beneath it. With files
  // "a/b" and "a", the key "a/b" yields the ancestor "a", which is a file key, and the bundle is
  // refused.
  for (const std::string& key : seen) {
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      std::string ancestor = key.substr(0, slash);
      if (file_keys.contains(ancestor)) {
        return invalid(std::string(k_file_is_parent_path) + ancestor);
      }
    }
  }
  return {};
}

std::string_view content_change_text(ContentChangeKind kind) {
  switch (kind) {
    case ContentChangeKind::added:
      return "added";
    case ContentChangeKind::removed:
      return "removed";
    case ContentChangeKind::modified:
      break;
  }
  return "modified";
}

ContentSummary summarize_content_bundle(const ContentBundle& bundle) {
  ContentSummary summary;
  summary.content_hash = content_hash(bundle);
  auto manifest = std::find_if(bundle.files.begin(), bundle.files.end(),
                               [](const ContentFile& f) { return f.path == k_skill_manifest; });
  // Without a manifest in valid UTF-8 the summary carries just the hash. The check also has to
  // precede cut_at_boundary, which relies on well-formed text.
  if (manifest == bundle.files.end() || !base::is_valid_utf8(manifest->bytes)) return summary;
  const std::string& text = manifest->bytes;
  summary.description = describe_skill_front_matter(text);
  summary.front_matter_issue = front_matter_issue(text);
  summary.body = std::string(cut_at_boundary(text, k_summary_body_max_bytes));
  summary.body_truncated = text.size() > k_summary_body_max_bytes;
  return summary;
}

// The result lists changes in byte order of path, seen from the library: a path found only in
// `incoming` is added, one found only in `library` is removed.
std::expected<ContentComparison, LibraryError> compare_content_bundles(
    const ContentBundle& library, const ContentBundle& incoming) {
  CORVANE_TRY(validate_content_bundle(library));
  CORVANE_TRY(validate_content_bundle(incoming));
  auto has_manifest = [](const ContentBundle& bundle) {
    return std::any_of(bundle.files.begin(), bundle.files.end(),
                       [](const ContentFile& f) { return f.path == k_skill_manifest; });
  };
  if (!has_manifest(library) || !has_manifest(incoming)) {
    return invalid(std::string(k_skill_manifest_missing));
  }
  // A directory is an entry without bytes; validation has ruled out repeated paths.
  struct Entry {
    bool is_file = false;
    bool executable = false;
    const std::string* bytes = nullptr;
  };
  // The entries borrow paths and bytes from the bundle, so both bundles must stay alive and
  // unchanged during the merge.
  auto entries_of = [](const ContentBundle& bundle) {
    std::map<std::string_view, Entry> entries;
    for (const std::string& directory : bundle.directories) entries.emplace(directory, Entry{});
    for (const ContentFile& file : bundle.files) {
      entries.insert_or_assign(file.path, Entry{true, file.executable, &file.bytes});
    }
    return entries;
  };
  const auto before = entries_of(library);
  const auto after = entries_of(incoming);

  ContentComparison comparison;
  // The total keeps counting after the list is full, so it can exceed the number of changes
  // listed.
  auto record = [&](std::string_view path, ContentChangeKind kind) {
    ++comparison.total_changes;
    if (comparison.changes.size() < k_comparison_change_limit) {
      comparison.changes.push_back(ContentChange{std::string(path), kind});
    }
  };
  auto a = before.begin();
  auto b = after.begin();
  // Walks both sorted maps together, advancing the side with the smaller path. Library {a, b}
  // against incoming {b, c} records a as removed, compares b with b, then records c as added.
  while (a != before.end() || b != after.end()) {
    if (b == after.end() || (a != before.end() && a->first < b->first)) {
      record(a->first, ContentChangeKind::removed);
      ++a;
    } else if (a == before.end() || b->first < a->first) {
      record(b->first, ContentChangeKind::added);
      ++b;
    } else {
      const Entry& x = a->second;
      const Entry& y = b->second;
      // A path that turns from file into directory counts as one modification. The bytes are
      // dereferenced only when both are files, since a directory's pointer is null.
      bool differs = x.is_file != y.is_file || x.executable != y.executable ||
                     (x.is_file && y.is_file && *x.bytes != *y.bytes);
      if (differs) record(a->first, ContentChangeKind::modified);
      ++a;
      ++b;
    }
  }
  comparison.library = summarize_content_bundle(library);
  comparison.incoming = summarize_content_bundle(incoming);
  return comparison;
}

std::string normalize_bundle_name(const ContentBundle& bundle) {
  return normalize_name(bundle.name);
}

}  // namespace corvane::content_contracts
