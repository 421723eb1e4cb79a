/*
 * Closes the held descriptor, if any, before taking over another.
 */
#include "corvane/platform/fs/unique_fd.hpp"

#include <unistd.h>

namespace corvane::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace corvane::platform
