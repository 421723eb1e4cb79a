/*
 * Opens a file below a root folder one path component at a time, each from the descriptor of the
 * component before it, and reads from descriptors with interrupted calls retried.
 */
#include "corvane/platform/fs/file_reading.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "corvane/platform/fs/directory_walk.hpp"

namespace corvane::platform {

FsResult<UniqueFd> open_below_nofollow(const std::filesystem::path& root,
                                       std::string_view relative) {
  auto current = open_nofollow(root);
  if (!current) return fs_failure(std::move(current).error());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string_view name = relative.substr(start, end - start);
    // An empty name comes from an empty path or from a leading, trailing or doubled slash. So "a/"
    // fails with EINVAL, but only after "a" itself has been opened.
    if (name.empty() || name == "." || name == "..") return fs_failure(fs_error_from_errno(EINVAL));
    auto next = open_at_nofollow(current->get(), std::string(name));
    if (!next) return fs_failure(std::move(next).error());
    *current = std::move(*next);
    if (end == std::string_view::npos) return std::move(*current);
    start = end + 1;
  }
}

FsResult<std::size_t> read_some_fd(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // Zero is a success: the end of the file, or an empty buffer.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fs_failure(last_fs_error());
  }
}

}  // namespace corvane::platform
