// Opening the small private files that the application keeps beside its data (lock files,
// record files): always a plain file at the expected place, never a folder or a link that would
// redirect the read, the write or the lock elsewhere.
#pragma once

#include <filesystem>

#include "corvane/platform/fs/fs_error.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {

inline constexpr const char* k_regular_private_file_required = "regular private file required";

// Opens `path` for reading and writing, creating it (0600) when missing. A link at the last
// component is refused, not followed; links in parent folders are followed. A folder, a link or
// any other non-regular file fails with "regular private file required".
FsResult<UniqueFd> open_regular_file_nofollow(const std::filesystem::path& path);

// The same, opened for writing only, every write going to the end (append-only logs).
FsResult<UniqueFd> open_private_file_for_append(const std::filesystem::path& path);

// Flushes the file's data (and what is needed to read it back) to its disk.
FsResult<void> sync_file_data(int fd);

}  // namespace corvane::platform
