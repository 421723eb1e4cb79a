/*
 * Opens entries, lists folders and moves bytes through Linux file descriptors. The openers return
 * a UniqueFd that owns its descriptor, whereas functions taking a plain descriptor borrow it and
 * leave it open. Reads, writes and the openers' calls start again when a signal interrupts them,
 * and other errors are returned from errno.
 */
#include "corvane/platform/fs/directory_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace corvane::platform {
namespace {

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging, and O_NOCTTY keeps a terminal
// from becoming the process's controlling one. O_NOFOLLOW refuses a link only as the last
// component; links earlier in the path are still followed.
constexpr int k_open_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FsResult<UniqueFd> open_nofollow(const std::filesystem::path& path) {
  return open_at_nofollow(AT_FDCWD, path);
}

// A relative name is looked up in `dir_fd`; an absolute one makes openat ignore it.
FsResult<UniqueFd> open_at_nofollow(int dir_fd, const std::filesystem::path& name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), k_open_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fs_failure(last_fs_error());
  return UniqueFd(fd);
}

// O_DIRECTORY makes the open fail on anything but a folder, so no later type check is needed.
FsResult<UniqueFd> open_directory_at_nofollow(int dir_fd, const std::filesystem::path& name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fs_failure(last_fs_error());
  return UniqueFd(fd);
}

// Unlike the nofollow openers, this one follows a link at the last component.
FsResult<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fs_failure(last_fs_error());
  return UniqueFd(fd);
}

namespace {

// Calls `visit` with every entry of the open folder but "." and ".." until it fails. A fresh
// descriptor of the same folder is read, so that listing neither moves nor closes the caller's
// one.
template <typename Visit>
FsResult<void> for_each_entry(int dir_fd, Visit visit) {
  int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fs_failure(last_fs_error());
  // On success the stream owns `copy` and closedir closes it. On failure ownership stays here,
  // hence the manual close.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    // Taken before close, which may overwrite errno.
    FsError error = last_fs_error();
    ::close(copy);
    return fs_failure(error);
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fs_failure(last_fs_error());
      return {};
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (auto visited = visit(*entry); !visited) return visited;
  }
}

}  // namespace

// Takes the kind from the listing itself, which spares a status call per entry. Only file systems
// that report DT_UNKNOWN cost that extra lookup.
FsResult<std::vector<DirectoryEntry>> list_directory_entries_fd(int dir_fd) {
  std::vector<DirectoryEntry> entries;
  auto listed = for_each_entry(dir_fd, [&](const dirent& entry) -> FsResult<void> {
    EntryKind kind = EntryKind::other;
    switch (entry.d_type) {
      case DT_DIR:
        kind = EntryKind::directory;
        break;
      case DT_REG:
        kind = EntryKind::regular_file;
        break;
      case DT_LNK:
        kind = EntryKind::symlink;
        break;
      case DT_UNKNOWN: {
        auto status = inspect_entry_at(dir_fd, entry.d_name);
        if (!status) {
          // Returning success before the push_back leaves the vanished entry out and lets the
          // listing go on.
          if (status.error().is_not_found()) return {};  // gone since it was listed
          return fs_failure(status.error());
        }
        kind = status->kind;
        break;
      }
      default:
        break;
    }
    entries.push_back(DirectoryEntry{entry.d_name, kind});
    return {};
  });
  if (!listed) return fs_failure(listed.error());
  return entries;
}

FsResult<std::vector<std::string>> list_directory_fd(int dir_fd) {
  std::vector<std::string> names;
  auto listed = for_each_entry(dir_fd, [&](const dirent& entry) -> FsResult<void> {
    names.emplace_back(entry.d_name);
    return {};
  });
  if (!listed) return fs_failure(listed.error());
  return names;
}

// Reads through the caller's own descriptor instead of opening another, so it moves that
// descriptor's position. The rewind makes a repeated call list from the start again.
FsResult<std::vector<std::string>> list_open_directory(int dir_fd) {
  if (::lseek(dir_fd, 0, SEEK_SET) != 0) return fs_failure(last_fs_error());
  std::vector<std::string> names;
  // Aligned because the kernel's records, which begin with 64-bit fields, are read in place.
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fs_failure(last_fs_error());
    }
    if (got == 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      // Records vary in length. Advancing before the `continue` below keeps the loop from staying
      // on a skipped "." entry.
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.emplace_back(entry->d_name);
    }
  }
}

// Reads from the current position to the end, and fails with EFBIG rather than truncate. With a
// limit of 10, exactly 10 bytes are returned and an 11th is an error.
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

// Stops at the limit without an error. For a limit of 100000 it asks for at most 65536 bytes, and
// after a full read for 34464.
FsResult<std::string> read_prefix_fd(int fd, std::uint64_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fs_failure(last_fs_error());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// A result smaller than the buffer means the end was reached, since short reads are continued.
FsResult<std::size_t> read_into_fd(int fd, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fs_failure(last_fs_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// write may accept only part of the bytes, so the accepted prefix is dropped and the rest is
// offered again.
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
