// Walking folder trees through descriptors: each step opens a name inside an already open
// folder without following a link, so a link swapped in while the walk runs can never redirect
// it. Thread-safe; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {

// Opens `path` for reading without following a link at its last component (a link fails with
// ELOOP). A folder or a regular file may be opened; the caller tells them apart by its status.
// A FIFO or device is opened non-blocking so that opening never hangs.
FsResult<UniqueFd> open_nofollow(const std::filesystem::path& path);
// The same for `name` inside the folder open as `dir_fd`.
FsResult<UniqueFd> open_at_nofollow(int dir_fd, const std::filesystem::path& name);

// The names in the open folder (without "." and ".."), in the order the file system lists them.
// The descriptor itself is left positioned where it was.
FsResult<std::vector<std::string>> list_directory_fd(int dir_fd);

// Reads the whole open file. More than `limit` bytes fails with EFBIG.
FsResult<std::string> read_all_fd(int fd, std::uint64_t limit = UINT64_MAX);

// Writes all of `bytes`, retrying interrupted and partial writes.
FsResult<void> write_all_fd(int fd, std::string_view bytes);

}  // namespace corvane::platform
