// The content health scan: reads a folder tree into a ContentBundle without following any link,
// refuses every redirection inside the tree, and proves the tree did not change while it was
// read (two walks of stamps, a stamp before and after every object, and a second open of the
// root). Any doubt fails the scan rather than return content that might mix two states.
//
// The trees read here include agents' own folders, so a scan is bounded in depth, entries and
// bytes, measured by a walk of stamps alone before any file is read. The scan writes nothing.
// Thread-safe; no state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/records/logical_modes.hpp"
#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::persistence {

inline constexpr const char* k_scan_failure_prefix = "cannot read center content: ";
inline constexpr const char* k_content_not_regular_directory =
    "center content is not a regular directory";
inline constexpr const char* k_content_redirected = "center content contains a redirected path";
// The public code of a library copy read with a link inside it (one the user made through an
// agent's link to the copy): the link is what to take away, not a fault of the disk.
inline constexpr const char* k_content_link_code = "center_content_link";
inline constexpr const char* k_content_changed = "center content changed during observation";
inline constexpr const char* k_content_path_not_utf8 = "center content path is not UTF-8";
// Its public code: a name that is no text, which renaming the entry puts right.
inline constexpr const char* k_content_name_code = "center_content_name_invalid";
inline constexpr const char* k_content_special_file = "center content contains a special file";
// Its public code: a pipe, socket or device in the copy, which only removing it puts right.
inline constexpr const char* k_content_special_code = "center_content_special_file";
// A folder inside the copy where another file system is mounted (the user's own folder, a disk or
// a share mounted through an agent's link): what is there is kept elsewhere and is not read, nor
// removed with the copy. Its public code names it, since unmounting it is what to do.
inline constexpr const char* k_content_mounted = "center content contains a mounted folder";
inline constexpr const char* k_content_mount_code = "center_content_mount";
inline constexpr const char* k_content_too_large = "center content exceeds the size limit";
inline constexpr const char* k_content_too_many_entries = "center content exceeds the entry limit";
inline constexpr const char* k_content_too_deep = "center content is nested too deeply";

// What one observation of an object records. On this system the inode and the change time are
// part of it: nothing can stop another process from writing while the scan holds a descriptor,
// so a replaced object or a same-size write within one clock tick must still show.
struct MetadataStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t birth_ns = 0;
  std::uint32_t mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool is_directory = false;
  bool is_link = false;

  friend bool operator==(const MetadataStamp&, const MetadataStamp&) = default;
};

// By default the bounds of one library skill, which an intake checks before it copies anything.
struct ScanLimits {
  std::uint32_t max_depth = content_contracts::k_skill_max_depth;
  std::uint64_t max_entries = content_contracts::k_skill_max_entries;
  std::uint64_t max_total_bytes = content_contracts::k_skill_max_bytes;

  // Called with the walk (0 measures, 1 reads, 2 checks) and the key of each entry right after
  // it was opened and
  // stamped, and with walk 3 and the empty key before the root is opened again. Lets tests
  // change the tree at an exact point of the scan; empty in production.
  std::function<void(int walk, const std::string& key)> observer;
};

struct ContentObservation {
  enum class Kind { missing, unreadable, observed };

  Kind kind = Kind::missing;
  std::string reason;    // unreadable
  ContentBundle bundle;  // observed

  static ContentObservation missing() { return {}; }
  static ContentObservation unreadable(std::string reason) {
    return {Kind::unreadable, std::move(reason), {}};
  }
  static ContentObservation observed(ContentBundle bundle) {
    return {Kind::observed, {}, std::move(bundle)};
  }
};

// A file's executable flag is its owner-execute bit.
ContentObservation scan_artifact_health(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view origin, const ScanLimits& limits = {});

// The scan of scan_artifact_health without the files' bytes in memory: the same walks, bounds,
// refusals and proof that nothing changed, each file read through one small buffer into the
// SHA-256 of its bytes. For the content hash of a tree that may be large.
struct DigestObservation {
  // Its bundle lists every directory and file, the files with their flags and no bytes.
  ContentObservation observation;
  // The digest of each file's bytes, in the order of the bundle's files.
  std::vector<base::Sha256Digest> digests;
};

DigestObservation scan_artifact_digests(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view origin, const ScanLimits& limits = {});

// The content hash of what an observed digest scan read: that of the bundle with the bytes.
content_contracts::ContentHash content_hash_of(const DigestObservation& scanned);

// Reads `file_name` inside `folder` as a LogicalModes document, refusing links and checking
// that neither changed while read. Nothing when the folder does not exist.
std::expected<std::optional<LogicalModes>, platform::FsError> read_saved_metadata_file(
    const std::filesystem::path& folder, std::string_view file_name);

}  // namespace corvane::persistence
