// What the file system says about one entry: its kind, size, times, mode and identity.
//
// `inspect_entry` looks at the entry itself (a link is reported as a link, a dangling link is
// still found); `resolve_entry` looks at what the path leads to, following links. All calls
// are thread-safe; they keep no state.
#pragma once

#include <cstdint>
#include <filesystem>

#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::platform {

enum class EntryKind { directory, regular_file, symlink, other };

// The identity of a file-system object. ext4 hands a deleted folder's inode number to the next
// new folder at once, so the birth time (nanoseconds since 1970, 0 where the file system keeps
// none) is what tells "replaced by a new folder of the same name" apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth_time_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uint32_t mode = 0;  // st_mode, type and permission bits
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t link_count = 0;  // the names the object has (hard links)
  FileIdentity identity;

  bool is_directory() const { return kind == EntryKind::directory; }
  bool is_regular_file() const { return kind == EntryKind::regular_file; }
  bool is_symlink() const { return kind == EntryKind::symlink; }
  bool owner_executable() const { return (mode & 0100) != 0; }

  friend bool operator==(const EntryStatus&, const EntryStatus&) = default;
};

FsResult<EntryStatus> inspect_entry(const std::filesystem::path& path);
FsResult<EntryStatus> resolve_entry(const std::filesystem::path& path);
// The status of an open descriptor.
FsResult<EntryStatus> status_of_fd(int fd);
// The status of `name` inside the folder open as `dir_fd`, without following a link there.
FsResult<EntryStatus> inspect_entry_at(int dir_fd, const std::filesystem::path& name);

// Whether the folder open as `fd`, found inside the folder open as `parent_fd`, is where another
// file system is mounted, or a folder from elsewhere is mounted again (a bind mount, which keeps
// the device of the file system it comes from): what is below it is not the parent's.
FsResult<bool> is_mount_root_fd(int parent_fd, int fd);

// The identity of the entry at `path`, not following a link at its last component.
FsResult<FileIdentity> read_file_identity(const std::filesystem::path& path);

// Whether `path` leads (links followed) to a regular file this process may run.
bool is_executable_file(const std::filesystem::path& path);

// `path` absolute, with every link, "." and ".." resolved (realpath(3)); every component must
// exist.
FsResult<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace corvane::platform
