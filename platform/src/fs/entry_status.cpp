/*
 * Reports what an entry is: its kind, size, times, identity, mount state, executability and real
 * path. The status lookups share statx_status and differ in the starting descriptor and in whether
 * a final link is followed.
 */
#include "corvane/platform/fs/entry_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace corvane::platform {
namespace {

// Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
std::int64_t to_ns(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// FIFOs, sockets and devices fall through to `other`.
EntryKind kind_of(std::uint32_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regular_file;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// `path` is relative to `dir_fd`, or empty together with AT_EMPTY_PATH to describe the descriptor
// itself.
FsResult<EntryStatus> statx_status(int dir_fd, const char* path, int flags) {
  struct statx sx {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE |
                        STATX_MTIME | STATX_CTIME | STATX_BTIME;
  if (::statx(dir_fd, path, flags | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) {
    return fs_failure(last_fs_error());
  }
  EntryStatus status;
  status.mode = sx.stx_mode;
  status.kind = kind_of(sx.stx_mode);
  status.size = sx.stx_size;
  status.modified_ns = to_ns(sx.stx_mtime);
  status.changed_ns = to_ns(sx.stx_ctime);
  status.link_count = sx.stx_nlink;
  // Major goes in the high 32 bits and minor in the low ones, so 8:1 becomes 0x800000001 and
  // distinct pairs stay distinct.
  status.identity.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  status.identity.inode = sx.stx_ino;
  // Not every file system records a birth time. The returned mask tells, and 0 stands for unknown.
  status.identity.birth_time_ns = (sx.stx_mask & STATX_BTIME) != 0 ? to_ns(sx.stx_btime) : 0;
  return status;
}

}  // namespace

FsResult<EntryStatus> inspect_entry(const std::filesystem::path& path) {
  return statx_status(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

// Follows links, so a dangling link is a not-found failure here while inspect_entry still
// describes it.
FsResult<EntryStatus> resolve_entry(const std::filesystem::path& path) {
  return statx_status(AT_FDCWD, path.c_str(), 0);
}

FsResult<EntryStatus> status_of_fd(int fd) { return statx_status(fd, "", AT_EMPTY_PATH); }

FsResult<EntryStatus> inspect_entry_at(int dir_fd, const std::filesystem::path& name) {
  return statx_status(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

FsResult<bool> is_mount_root_fd(int parent_fd, int fd) {
  const unsigned mask = STATX_TYPE | STATX_MNT_ID;
  struct statx child {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, mask, &child) != 0) {
    return fs_failure(last_fs_error());
  }
  // The kernel says so itself where it can; else the mount, or at least the device, differs
  // from the parent's.
  if ((child.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    // A clear attribute bit means "not a mount root" only because the attributes mask has shown
    // that the kernel reports it.
    return (child.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct statx parent {};
  if (::statx(parent_fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, mask, &parent) != 0) {
    return fs_failure(last_fs_error());
  }
  if (child.stx_dev_major != parent.stx_dev_major || child.stx_dev_minor != parent.stx_dev_minor) {
    return true;
  }
  // Mount ids are compared only when both calls filled them in. They reveal a bind mount of the
  // same device, which the device numbers above cannot.
  return (child.stx_mask & parent.stx_mask & STATX_MNT_ID) != 0 &&
         child.stx_mnt_id != parent.stx_mnt_id;
}

FsResult<FileIdentity> read_file_identity(const std::filesystem::path& path) {
  auto status = inspect_entry(path);
  if (!status) return fs_failure(status.error());
  return status->identity;
}

// Every failure reads as false. The regular-file test is needed because folders carry execute bits
// too, and links are followed by both checks.
bool is_executable_file(const std::filesystem::path& path) {
  auto status = resolve_entry(path);
  return status && status->is_regular_file() && ::access(path.c_str(), X_OK) == 0;
}

FsResult<std::filesystem::path> real_path(const std::filesystem::path& path) {
  // A NUL would end the name early at the system call and name another file.
  if (path.native().find('\0') != std::string::npos) return fs_failure(fs_error_from_errno(EINVAL));
  // With a null buffer realpath allocates the result with malloc, so it must go back through
  // std::free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fs_failure(last_fs_error());
  return std::filesystem::path(resolved.get());
}

}  // namespace corvane::platform
