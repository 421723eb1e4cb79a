// Walking folder trees through descriptors: each step opens a name inside an already open
// folder without following a link, so a link swapped in while the walk runs can never redirect
// it. Thread-safe; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {

// Opens `path` for reading without following a link at its last component (a link fails with
// ELOOP). A folder or a regular file may be opened; the caller tells them apart by its status.
// A FIFO or device is opened non-blocking so that opening never hangs.
FsResult<UniqueFd> open_nofollow(const std::filesystem::path& path);
// The same for `name` inside the folder open as `dir_fd`.
FsResult<UniqueFd> open_at_nofollow(int dir_fd, const std::filesystem::path& name);
// The folder `name` inside the folder open as `dir_fd` (AT_FDCWD for a path), never through a
// link at `name`: a link, like anything else that is not a folder, fails with ENOTDIR.
FsResult<UniqueFd> open_directory_at_nofollow(int dir_fd, const std::filesystem::path& name);
// Opens `path` for reading, following links. A FIFO or device is opened non-blocking so that
// opening never hangs.
FsResult<UniqueFd> open_for_reading(const std::filesystem::path& path);

// The names in the open folder (without "." and ".."), in the order the file system lists them.
// The descriptor itself is left positioned where it was.
FsResult<std::vector<std::string>> list_directory_fd(int dir_fd);

// The same names, read through `dir_fd` itself rather than a second descriptor of the folder:
// it is rewound to the listing's start first and left at its end, which matters only to a caller
// that lists through it again.
FsResult<std::vector<std::string>> list_open_directory(int dir_fd);

// One name of a folder listing and the kind of its entry, a link not followed.
struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::other;

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// The entries of the open folder with their kinds, in the order the file system lists them:
// the kind the listing gives where the file system keeps one, else the entry's status; an
// entry that is gone by then is left out.
FsResult<std::vector<DirectoryEntry>> list_directory_entries_fd(int dir_fd);

// Reads the whole open file. More than `limit` bytes fails with EFBIG.
FsResult<std::string> read_all_fd(int fd, std::uint64_t limit = UINT64_MAX);
// Reads the open file's first `limit` bytes at most (all of a shorter file); what follows is
// left unread.
FsResult<std::string> read_prefix_fd(int fd, std::uint64_t limit);

// Reads the open file from its current position until `buffer` is full or the file ends; the
// answer is the number of bytes read.
FsResult<std::size_t> read_into_fd(int fd, std::span<char> buffer);

// Writes all of `bytes`, retrying interrupted and partial writes.
FsResult<void> write_all_fd(int fd, std::string_view bytes);

}  // namespace corvane::platform
