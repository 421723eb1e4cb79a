/*
 * Creates, reads, compares and removes symbolic links. Checks use lstat, so they look at the link
 * itself and work even when its target is gone.
 */
#include "corvane/platform/fs/entry_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::platform {

// The target is made absolute because a relative one would be resolved from the link's folder, not
// the current one. For example "/data/./x/../y/" is stored as "/data/y"; it need not exist.
FsResult<void> create_directory_link(const std::filesystem::path& target,
                                     const std::filesystem::path& link_path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(target, ec);
  if (ec) return fs_failure(fs_error_from_errno(ec.value()));
  full = full.lexically_normal();
  // A trailing "/" would make the stored target differ from the folder's own path.
  std::string text = full.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (::symlink(text.c_str(), link_path.c_str()) != 0) return fs_failure(last_fs_error());
  return {};
}

FsResult<std::filesystem::path> read_link_target(const std::filesystem::path& link_path) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink(link_path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return fs_failure(last_fs_error());
    // readlink cuts a long target silently, so a completely filled buffer may be incomplete. A
    // 300-byte target fills 256 bytes first, then fits in 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

FsResult<bool> link_points_to(const std::filesystem::path& link_path,
                              const std::filesystem::path& expected) {
  struct stat info {};
  if (::lstat(link_path.c_str(), &info) != 0) return fs_failure(last_fs_error());
  if (!S_ISLNK(info.st_mode)) return false;
  auto target = read_link_target(link_path);
  if (!target) return fs_failure(target.error());
  std::filesystem::path resolved = *target;
  // A relative target counts from the link's folder: "/a/l" holding "b" means "/a/b".
  if (!resolved.is_absolute()) resolved = link_path.parent_path() / resolved;
  return paths_equal(resolved, expected);
}

FsResult<void> remove_link(const std::filesystem::path& link_path) {
  struct stat info {};
  if (::lstat(link_path.c_str(), &info) != 0) return fs_failure(last_fs_error());
  // Anything but a link is refused with EINVAL and left in place.
  if (!S_ISLNK(info.st_mode)) return fs_failure(fs_error_from_errno(EINVAL));
  if (::unlink(link_path.c_str()) != 0) return fs_failure(last_fs_error());
  return {};
}

}  // namespace corvane::platform
