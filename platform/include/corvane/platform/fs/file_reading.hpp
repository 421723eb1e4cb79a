// Reading a file of a private tree piece by piece, for callers that stream large content rather
// than hold it. Opening walks the tree one name at a time through descriptors opened without
// following links, so a link anywhere on the way (the root included) is refused, never
// followed. Thread-safe; no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {

// Opens `relative` ("/"-separated plain names) below the folder `root` for reading. A link on
// the way fails with ELOOP; an empty name, "." or ".." with EINVAL.
FsResult<UniqueFd> open_below_nofollow(const std::filesystem::path& root,
                                       std::string_view relative);

// Reads at most `buffer.size()` bytes at the file's position: the number read, 0 at its end.
// Interrupted reads are retried.
FsResult<std::size_t> read_some_fd(int fd, std::span<char> buffer);

}  // namespace corvane::platform
