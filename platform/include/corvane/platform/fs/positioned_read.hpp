// Reading an open file at an offset, leaving its position alone, so that several readers may
// share one descriptor. Thread-safe; no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::platform {

// Reads up to `size` bytes at `offset` into `buffer`, retrying interrupted and partial reads;
// answers how many were read, fewer only at the end of the file.
FsResult<std::size_t> read_at_fd(int fd, void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace corvane::platform
