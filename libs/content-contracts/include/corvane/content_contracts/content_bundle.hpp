// A skill's content in memory, the rules a bundle must satisfy before the library accepts it,
// the content hash that identifies content everywhere (and its older form, still recognised),
// and the comparison of two bundles that the front end shows.
//
// The hash depends only on relative paths, file bytes and executable flags. All free functions
// are pure and may run on any thread; a ContentHasher belongs to one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/content_contracts/front_matter.hpp"
#include "corvane/content_contracts/library_error.hpp"

namespace corvane::content_contracts {

// "v2-" and 64 lowercase hexadecimal digits; stored values may also be the legacy 64 digits.
using ContentHash = std::string;

inline constexpr std::string_view k_skill_manifest = "SKILL.md";
inline constexpr std::string_view k_content_hash_prefix = "v2-";
inline constexpr std::size_t k_comparison_change_limit = 500;
inline constexpr std::size_t k_summary_body_max_bytes = 65536;

struct ContentFile {
  std::string path;  // "/"-separated, relative to the skill folder
  std::string bytes;
  bool executable = false;

  friend bool operator==(const ContentFile&, const ContentFile&) = default;
};

struct ContentBundle {
  std::string origin;
  std::string name;
  std::vector<std::string> directories;  // order carries no meaning
  std::vector<ContentFile> files;        // order carries no meaning

  friend bool operator==(const ContentBundle&, const ContentBundle&) = default;
};

// Feeds the v2 hash piece by piece. Call order: add_directory for every directory in ascending
// byte order, then for every file in ascending byte order begin_file, update_file any number of
// times, end_file; then finish. The hasher does not sort.
class ContentHasher {
 public:
  ContentHasher();

  void add_directory(std::string_view path);
  void begin_file(std::string_view path, bool executable);
  void update_file(std::string_view bytes);
  void update_file(std::span<const std::uint8_t> bytes);
  void end_file();
  // A file whose bytes were hashed apart, `digest` being the SHA-256 of them: the same as
  // begin_file, update_file with those bytes and end_file, for a reader that hashes each file as
  // it meets it and feeds the files in order later.
  void add_hashed_file(std::string_view path, bool executable, const base::Sha256Digest& digest);
  ContentHash finish();

 private:
  base::Sha256 outer_;
  base::Sha256 inner_;
  bool file_open_ = false;
};

// The v2 hash of the bundle; no validation.
ContentHash content_hash(const ContentBundle& bundle);
// The older form: 64 lowercase digits, never produced for new content.
std::string legacy_content_hash(const ContentBundle& bundle);
// Whether `expected` (v2 or legacy form) identifies the bundle; a malformed text never matches.
bool matches_content_hash(const ContentBundle& bundle, std::string_view expected);

// Every failure is LibraryError::InvalidBundle.
std::expected<void, LibraryError> validate_content_bundle(const ContentBundle& bundle);
std::expected<void, LibraryError> check_artifact_path(std::string_view path);

// Paths in ascending byte order, a proper prefix first; stable.
void sort_paths(std::vector<std::string>& paths);

struct ContentSummary {
  ContentHash content_hash;
  std::optional<std::string> description;
  std::optional<std::string> body;
  bool body_truncated = false;
  // Set when SKILL.md opens a front matter that cannot be read (so it has no description).
  std::optional<FrontMatterIssue> front_matter_issue;

  friend bool operator==(const ContentSummary&, const ContentSummary&) = default;
};

enum class ContentChangeKind { added, removed, modified };
// "added", "removed", "modified"
std::string_view content_change_text(ContentChangeKind kind);

struct ContentChange {
  std::string path;
  ContentChangeKind change = ContentChangeKind::modified;

  friend bool operator==(const ContentChange&, const ContentChange&) = default;
};

struct ContentComparison {
  ContentSummary library;
  ContentSummary incoming;
  std::vector<ContentChange> changes;  // at most 500, ascending byte order of path
  std::uint64_t total_changes = 0;

  friend bool operator==(const ContentComparison&, const ContentComparison&) = default;
};

std::expected<ContentComparison, LibraryError> compare_content_bundles(
    const ContentBundle& library, const ContentBundle& incoming);
ContentSummary summarize_content_bundle(const ContentBundle& bundle);

// The bundle's name trimmed and in NFC.
std::string normalize_bundle_name(const ContentBundle& bundle);

// What one library skill holds at most: the store keeps and reads back no larger tree. Entries
// are the files and folders below the skill folder; a folder's depth is the number of its path's
// components (a file may lie in a folder of the greatest depth); bytes are the files' in all.
inline constexpr std::uint64_t k_skill_max_entries = 100'000;
inline constexpr std::uint32_t k_skill_max_depth = 64;
inline constexpr std::uint64_t k_skill_max_bytes = 256ull * 1024 * 1024;
// The code a skill over one of these bounds is refused with, whichever bound it is.
inline constexpr std::string_view k_skill_too_large_code = "skill_too_large";

// Whether the library can keep the bundle, checked before any of it is copied; the text of the
// first bound it exceeds.
std::expected<void, std::string> check_skill_bounds(const ContentBundle& bundle);

// The texts of the validation rules.
inline constexpr std::string_view k_bundle_fields_required = "origin, name, and files are required";
inline constexpr std::string_view k_unsafe_artifact_path = "unsafe artifact path ";
inline constexpr std::string_view k_duplicate_artifact_path = "duplicate artifact path ";
inline constexpr std::string_view k_file_is_parent_path = "artifact file is also a parent path: ";
inline constexpr std::string_view k_skill_manifest_missing = "Skill manifest is missing";
inline constexpr std::string_view k_skill_too_many_entries =
    "Skill holds more files and folders than the library keeps";
inline constexpr std::string_view k_skill_too_deep =
    "Skill is nested deeper than the library keeps";
inline constexpr std::string_view k_skill_too_many_bytes = "Skill is larger than the library keeps";

}  // namespace corvane::content_contracts
