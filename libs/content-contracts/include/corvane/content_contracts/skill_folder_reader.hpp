// The reader of a skill folder on disk: resolves a candidate inside a source root without being
// led outside it, refuses content the library cannot reproduce (links, special files, names
// that differ only in case or hold "\", nested skills, names that are not UTF-8), and notices
// when the folder changes while it is read. A refusal of one entry (one of those, a file over its
// bound, a manifest that is not a regular file) names that entry's path.
//
// read_skill_directory streams the folder into its content hash with one 64 KiB buffer;
// read_skill_content returns the whole folder as a bundle. For an unchanged folder the first
// equals content_hash of the second. Both run on the caller's thread, take no lock, keep at
// most 10 directory handles open and close every handle on every path. Reentrant.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/content_contracts/cancellation.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/source_observation_error.hpp"

namespace corvane::content_contracts {

// Taken without following links. `attributes` is the st_mode word (type and permission bits);
// times are nanoseconds since the Unix epoch; the creation time is absent where the file system
// keeps none.
struct FileFingerprint {
  std::uint64_t size = 0;
  std::int64_t last_write_time = 0;
  std::optional<std::int64_t> creation_time;
  std::uint32_t attributes = 0;
  bool is_directory = false;
  bool is_link = false;

  friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

// Every entry of a walk of the candidate directory, the directory itself included, by its
// absolute path.
using TreeObservation = std::map<std::string, FileFingerprint>;

// Bounds on what one read takes in. A file or a folder over its bound fails as unsafe content.
struct ReadLimits {
  std::uint64_t max_file_bytes = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_total_bytes = std::numeric_limits<std::uint64_t>::max();
  // Files and folders below the candidate folder, and the depth of its folders (as
  // check_skill_bounds counts them).
  std::uint64_t max_entries = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_depth = std::numeric_limits<std::uint64_t>::max();

  // No bound: streaming holds one buffer whatever the size.
  static constexpr ReadLimits streaming() { return {}; }
  // What a bundle read holds in memory at most. A skill of more entries or a deeper one than the
  // library keeps is refused as soon as the read meets the first entry over the bound, rather
  // than read whole and refused later.
  static constexpr ReadLimits in_memory() {
    return {256ull << 20, k_skill_max_bytes, k_skill_max_entries, k_skill_max_depth};
  }
};

// The canonical path of the candidate folder `relative_path` (empty: the root itself) of
// `source_root`.
std::expected<std::string, SourceObservationError> resolve_candidate_directory(
    std::string_view source_root, std::string_view relative_path);

std::expected<ContentHash, SourceObservationError> read_skill_directory(
    std::string_view source_root, std::string_view relative_path,
    const CancellationFlag& cancellation, ReadLimits limits = ReadLimits::streaming());

// Directories and files in walk order; `origin` and `name` are copied into the bundle.
std::expected<ContentBundle, SourceObservationError> read_skill_content(
    std::string_view source_root, std::string_view relative_path, std::string_view origin,
    std::string_view name, ReadLimits limits = ReadLimits::in_memory());

// The canonical form of `path`; for a path that does not exist (yet), the canonical form of its
// deepest existing ancestor with the missing components appended; the path itself when no
// ancestor resolves. Bytes that are not UTF-8 become U+FFFD.
std::string canonicalize_existing_prefix(std::string_view path);

// The texts of the reader's refusals.
inline constexpr std::string_view k_candidate_is_link = "candidate is a symbolic link";
inline constexpr std::string_view k_candidate_escapes = "candidate escapes project";
inline constexpr std::string_view k_candidate_kind_mismatch =
    "candidate kind does not match source";
inline constexpr std::string_view k_manifest_not_regular = "Skill manifest is not a regular file";
inline constexpr std::string_view k_unsupported_entry = "Skill contains an unsupported entry";
inline constexpr std::string_view k_case_conflict = "Skill contains case-conflicting paths";
inline constexpr std::string_view k_nested_skill = "Skill contains a nested Skill";
inline constexpr std::string_view k_path_not_utf8 = "path is not UTF-8";
inline constexpr std::string_view k_prefix_not_found = "prefix not found";
inline constexpr std::string_view k_file_too_large = "Skill file is too large";
inline constexpr std::string_view k_content_too_large = "Skill content is too large";

// Whether a refusal of the reader is one of its bounds (file, content, entries, depth): such a
// skill is answered with k_skill_too_large_code rather than as unsafe content.
bool is_read_bound_refusal(std::string_view message);

}  // namespace corvane::content_contracts
