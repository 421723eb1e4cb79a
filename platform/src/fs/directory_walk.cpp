#include "corvane/platform/fs/directory_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace corvane::platform {
namespace {

constexpr int k_open_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FsResult<UniqueFd> open_nofollow(const std::filesystem::path& path) {
  return open_at_nofollow(AT_FDCWD, path);
}

FsResult<UniqueFd> open_at_nofollow(int dir_fd, const std::filesystem::path& name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), k_open_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fs_failure(last_fs_error());
  return UniqueFd(fd);
}

FsResult<std::vector<std::string>> list_directory_fd(int dir_fd) {
  // A fresh descriptor of the same folder, so that listing neither moves nor closes the
  // caller's one.
  int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fs_failure(last_fs_error());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    FsError error = last_fs_error();
    ::close(copy);
    return fs_failure(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fs_failure(last_fs_error());
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

FsResult<std::string> read_all_fd(int fd, std::uint64_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fs_failure(last_fs_error());
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::uint64_t>(got) > limit) {
      return fs_failure(fs_error_from_errno(EFBIG));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

FsResult<void> write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fs_failure(last_fs_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace corvane::platform
