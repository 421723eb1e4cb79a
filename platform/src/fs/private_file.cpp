#include "corvane/platform/fs/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

namespace {

FsResult<UniqueFd> open_private(const std::filesystem::path& path, int access) {
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused below.
    fd = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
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

}  // namespace

FsResult<UniqueFd> open_regular_file_nofollow(const std::filesystem::path& path) {
  return open_private(path, O_RDWR);
}

FsResult<UniqueFd> open_private_file_for_append(const std::filesystem::path& path) {
  return open_private(path, O_WRONLY | O_APPEND);
}

FsResult<void> sync_file_data(int fd) {
  int result;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fs_failure(last_fs_error());
  return {};
}

}  // namespace corvane::platform
