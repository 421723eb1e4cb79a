#include "corvane/platform/fs/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform {

FsResult<UniqueFd> open_regular_file_nofollow(const std::filesystem::path& path) {
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused below.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link at the last component; any other failure (a folder gives EISDIR) is the system's.
    if (errno == ELOOP) return fs_failure(fs_error_other(k_regular_private_file_required));
    return fs_failure(last_fs_error());
  }
  UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fs_failure(last_fs_error());
  if (!S_ISREG(info.st_mode)) return fs_failure(fs_error_other(k_regular_private_file_required));
  // Back to ordinary blocking reads and writes.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fs_failure(last_fs_error());
  }
  return owned;
}

}  // namespace corvane::platform
