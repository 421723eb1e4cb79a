/*
 * Collects bytes from the descriptor's current position in chunks of up to 64 KiB, until the cap,
 * the end or an error.
 */
#include "registry/bounded_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane::extension_runtime {

std::expected<std::string, int> read_prefix_fd(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes gathered by earlier reads are dropped, so the caller gets all or an error.
      return std::unexpected(errno);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace corvane::extension_runtime
