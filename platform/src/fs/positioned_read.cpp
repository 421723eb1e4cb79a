/*
 * Reads a range at a given offset without moving the descriptor's file position, and goes on after
 * short or interrupted reads.
 */
#include "corvane/platform/fs/positioned_read.hpp"

#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

FsResult<std::size_t> read_at_fd(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fs_failure(last_fs_error());
    }
    // At the end of the file the caller gets a smaller count, not an error.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace corvane::platform
