/*
 * Creates, replaces, renames, flushes and removes files and folders. Writers either flush a file
 * before closing it or leave that to a later sync_entries or sync_file_system call, and a new name
 * is made durable by flushing the folder that holds it. Tree removal works from open descriptors
 * instead of full paths, so each step stays in the folder that was checked. Failures are returned
 * as FsResult values taken from errno.
 */
#include "corvane/platform/fs/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/shared_work.hpp"
#include "corvane/base/try.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {
namespace {

// Releasing first keeps the UniqueFd from closing the number a second time. Linux has freed the
// descriptor even when close reports EINTR, so that counts as closed; other errors matter because
// some file systems report a failed write only here.
FsResult<void> close_checked(UniqueFd& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return fs_failure(last_fs_error());
  return {};
}

// Tells write_new_file_at whether to fsync before closing.
enum class Flush { now, later };

// O_EXCL makes an existing name fail with EEXIST, even if it is a dangling link, so nothing is
// overwritten.
FsResult<void> write_new_file_at(const std::filesystem::path& path, std::string_view bytes,
                                 unsigned mode, Flush flush) {
  int raw;
  do {
    raw =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fs_failure(last_fs_error());
  UniqueFd fd(raw);
  // The mode is the content's (an executable script stays executable), not the umask's.
  if (::fchmod(fd.get(), mode) != 0) return fs_failure(last_fs_error());
  if (auto wrote = write_all_fd(fd.get(), bytes); !wrote) return wrote;
  // Comes after the mode and the contents, so that one flush covers both.
  if (flush == Flush::now && ::fsync(fd.get()) != 0) return fs_failure(last_fs_error());
  return close_checked(fd);
}

// Splits a path into its folder and last name, refusing paths that name no entry of their own.
FsResult<std::pair<std::filesystem::path, std::filesystem::path>> split_parent(
    const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path trimmed(text);
  std::filesystem::path name = trimmed.filename();
  // The slashes had to go first, because filename() of "a/b/" is empty. "a/b//" gives "a" and "b",
  // while "/", "." and "x/.." are refused.
  if (name.empty() || name == "." || name == ".." || text == "/") {
    return fs_failure(fs_error_from_errno(EINVAL));
  }
  std::filesystem::path parent = trimmed.parent_path();
  // A bare name such as "b" has no parent path; "." keeps it openable as a folder.
  if (parent.empty()) parent = ".";
  return std::pair{parent, name};
}

// The owner's read, write and search bits of a folder.
constexpr mode_t k_owner_folder_bits = S_IRUSR | S_IWUSR | S_IXUSR;

// Removes one entry of the open folder, depth first: the children go before the folder itself. A
// missing entry counts as removed, which also covers one that disappears midway. Each nesting
// level keeps two descriptors open until its subtree is done.
FsResult<void> remove_at(int dir_fd, const std::string& name, bool read_only_too) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fs_failure(last_fs_error());
  }
  if (S_ISDIR(info.st_mode)) {
    // Held as a place first: whether another file system is mounted there is asked before
    // anything of it is read or changed.
    int place_raw = ::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (place_raw < 0) return fs_failure(last_fs_error());
    UniqueFd place(place_raw);
    // A file system mounted inside (a disk, a network share, a bind mount of a folder kept
    // elsewhere) is not part of the tree: nothing below it is removed, and neither is the tree.
    auto mounted = is_mount_root_fd(dir_fd, place.get());
    if (!mounted) return fs_failure(mounted.error());
    if (*mounted) return fs_failure(fs_error_from_errno(EXDEV));
    // The folder held, never one put at its name meanwhile, gets its owner's bits.
    if (read_only_too && info.st_uid == ::geteuid() &&
        (info.st_mode & k_owner_folder_bits) != k_owner_folder_bits) {
      // An O_PATH descriptor is refused by fchmod, so the folder is reached through its
      // /proc/self/fd name instead.
      const std::string held = "/proc/self/fd/" + std::to_string(place.get());
      // Bits are only added: 0555 becomes 0755.
      if (::chmod(held.c_str(), (info.st_mode & 07777) | k_owner_folder_bits) != 0) {
        return fs_failure(last_fs_error());
      }
    }
    // An O_PATH descriptor cannot be listed. Opening "." from it gives a readable descriptor of
    // the very folder that was checked.
    int raw = ::openat(place.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return fs_failure(last_fs_error());
    UniqueFd child(raw);
    // The names are all collected before the first removal, so deleting does not disturb a listing
    // in progress.
    auto names = list_directory_fd(child.get());
    if (!names) return fs_failure(names.error());
    for (const auto& entry : *names) {
      if (auto removed = remove_at(child.get(), entry, read_only_too); !removed) return removed;
    }
    // rmdir semantics apply: an entry added since the listing makes this fail instead of being
    // deleted unseen.
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return fs_failure(last_fs_error());
    }
    return {};
  }
  // Without AT_REMOVEDIR this unlinks the name itself, so a symbolic link goes and its target
  // stays.
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
    return fs_failure(last_fs_error());
  }
  return {};
}

}  // namespace

// The umask still reduces `mode`, and an existing entry is an EEXIST failure.
FsResult<void> make_directory(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) != 0) return fs_failure(last_fs_error());
  return {};
}

// Folders that already exist are no error, unlike in make_directory.
FsResult<void> make_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fs_failure(fs_error_from_errno(ec.value()));
  return {};
}

// Notes which folders are missing before creating them, deepest first. For "/a/b/c" with only "/a"
// present, the list is "/a/b/c", "/a/b". Both are flushed after creation, then "/a", whose flush
// records the name "b".
FsResult<void> make_directories_durably(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  // has_relative_path turns false at "/" and at an empty path, which ends the climb for absolute
  // and relative paths alike.
  for (std::filesystem::path at = path; at.has_relative_path(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) break;  // make_directories tells what is wrong there
    missing.push_back(at);
  }
  CORVANE_TRY(make_directories(path));
  if (missing.empty()) return {};
  for (const auto& made : missing) CORVANE_TRY(sync_directory(made));
  std::filesystem::path holder = missing.back().parent_path();
  // For a relative path with nothing present, such as "x/y", the topmost missing folder "x" has an
  // empty parent, meaning the current folder.
  return sync_directory(holder.empty() ? std::filesystem::path(".") : holder);
}

FsResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode) {
  return write_new_file_at(path, bytes, mode, Flush::now);
}

// Returns once the bytes are written and the file closed; they may still be only in memory until
// something flushes them.
FsResult<void> create_new_file_unflushed(const std::filesystem::path& path, std::string_view bytes,
                                         unsigned mode) {
  return write_new_file_at(path, bytes, mode, Flush::later);
}

FsResult<void> make_directory_at(int dir_fd, std::string_view name, unsigned mode) {
  const std::string text(name);
  if (::mkdirat(dir_fd, text.c_str(), mode) != 0) return fs_failure(last_fs_error());
  return {};
}

// The result tells whether the file got the wanted mode from openat alone. Under umask 022, asking
// for 0664 yields 0644: `check` sees that, sets 0664 and returns false, while 0644 would return
// true. Without `check` the mode is not looked at and the result is true.
FsResult<bool> create_new_file_at_unflushed(int dir_fd, std::string_view name,
                                            std::string_view bytes, unsigned mode,
                                            NewFileMode how) {
  const std::string text(name);
  int raw;
  do {
    raw = ::openat(dir_fd, text.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fs_failure(last_fs_error());
  UniqueFd fd(raw);
  bool exact = true;
  if (how == NewFileMode::check) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fs_failure(last_fs_error());
    exact = (info.st_mode & 07777) == mode;
    if (!exact && ::fchmod(fd.get(), mode) != 0) return fs_failure(last_fs_error());
  }
  if (auto wrote = write_all_fd(fd.get(), bytes); !wrote) return fs_failure(wrote.error());
  if (auto closed = close_checked(fd); !closed) return fs_failure(closed.error());
  return exact;
}

// syncfs flushes the whole file system that holds `path`, so any entry on it that can be opened
// serves.
FsResult<void> sync_file_system(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fs_failure(last_fs_error());
  UniqueFd fd(raw);
  if (::syncfs(fd.get()) != 0) return fs_failure(last_fs_error());
  return {};
}

namespace {

// Opens and flushes one entry, nothing when it is not there. With `synced_device`, the file
// system of that device has just been synced: an entry on it is only checked.
FsResult<void> sync_entry(const SyncEntry& entry, std::optional<dev_t> synced_device) {
  // A folder must really be one. For other entries O_NONBLOCK keeps a FIFO from hanging the open.
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (entry.folder ? O_DIRECTORY : O_NONBLOCK);
  int raw;
  do {
    raw = ::open(entry.path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENOENT) return {};
    return fs_failure(last_fs_error());
  }
  UniqueFd fd(raw);
  if (synced_device) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fs_failure(last_fs_error());
    // An entry on another device was not covered by that sync and goes on to its own flush below.
    if (info.st_dev == *synced_device) {
      if (entry.folder) return {};
      // Writes out what may have been dirtied since, waits, and answers the file's own
      // writeback error, which a descriptor opened now still sees while nobody has been told.
      if (::sync_file_range(fd.get(), 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        return fs_failure(last_fs_error());
      }
      return {};
    }
  }
  if (entry.folder) {
    // As sync_directory: a file system that cannot flush a folder keeps its names anyway.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fs_failure(last_fs_error());
    return {};
  }
  // fdatasync writes the data and the metadata needed to read it back, such as the size, but may
  // leave out timestamps.
  if (::fdatasync(fd.get()) != 0) return fs_failure(last_fs_error());
  return {};
}

// Spreads the entries over threads and reports a single failure, the first one recorded. The mutex
// guards it because several workers may fail at once.
FsResult<void> sync_entries_with(std::span<const SyncEntry> entries, std::size_t threads,
                                 std::optional<dev_t> synced_device) {
  std::mutex mutex;
  std::optional<FsError> failure;
  // The thread count is held between 1 and the number of entries: 8 threads for 3 entries become
  // 3, and an empty list still asks for 1.
  base::share_out(0, entries.size(), std::max<std::size_t>(1, std::min(threads, entries.size())),
                  [&](std::size_t index, bool) {
                    auto synced = sync_entry(entries[index], synced_device);
                    if (synced) return true;
                    std::lock_guard lock(mutex);
                    if (!failure) failure = std::move(synced).error();
                    return false;
                  });
  if (failure) return fs_failure(std::move(*failure));
  return {};
}

}  // namespace

FsResult<void> sync_entries(std::span<const SyncEntry> entries, std::size_t threads) {
  return sync_entries_with(entries, threads, std::nullopt);
}

// Syncs the file system of `path` once, so that entries on it need only the lighter check in
// sync_entry.
FsResult<void> sync_entries_through_file_system(const std::filesystem::path& path,
                                                std::span<const SyncEntry> entries,
                                                std::size_t threads) {
  std::optional<dev_t> synced_device;
  // If the open, fstat or syncfs fails, synced_device stays empty and every entry gets its own
  // full flush. A failure here therefore costs time and is not reported.
  if (auto fd = open_for_reading(path)) {
    struct stat info {};
    if (::fstat(fd->get(), &info) == 0 && ::syncfs(fd->get()) == 0) synced_device = info.st_dev;
  }
  return sync_entries_with(entries, threads, synced_device);
}

// Adds the kernel's system-wide counts of data waiting to be written and being written, in bytes.
// With 1234 kB dirty and 6 kB in writeback the result is 1240 * 1024 = 1269760.
FsResult<std::uint64_t> unwritten_file_data() {
  const UniqueFd fd = CORVANE_TRY(open_for_reading("/proc/meminfo"));
  const std::string text = CORVANE_TRY(read_all_fd(fd.get()));
  // Lines such as "Dirty:            1234 kB".
  auto kibibytes = [&](std::string_view label) -> std::optional<std::uint64_t> {
    const std::string_view all = text;
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\n', at);
      if (end == std::string_view::npos) end = all.size();
      std::string_view line = all.substr(at, end - at);
      at = end + 1;
      // The labels include the colon, so "Writeback:" does not match a "WritebackTmp:" line.
      if (!line.starts_with(label)) continue;
      line.remove_prefix(label.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      std::uint64_t value = 0;
      // Parsing stops at the blank before "kB". A line without digits gives nullopt instead of
      // zero.
      const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (error != std::errc{} || rest == line.data()) return std::nullopt;
      return value;
    }
    return std::nullopt;
  };
  const auto dirty = kibibytes("Dirty:");
  const auto writeback = kibibytes("Writeback:");
  if (!dirty || !writeback)
    return fs_failure(fs_error_other("no Dirty or Writeback in /proc/meminfo"));
  return (*dirty + *writeback) * 1024;
}

// Writes a temporary file beside the target and renames it over, so a reader finds either the old
// contents or the complete new ones. Sharing the folder keeps the rename within one file system. A
// link at `path` is itself replaced, not its target.
FsResult<void> replace_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                    unsigned mode) {
  auto parts = split_parent(path);
  if (!parts) return fs_failure(parts.error());
  const auto& [parent, name] = *parts;
  // ".tmp" and six random letters or digits, created exclusively (never through a link).
  std::string temporary = (parent / ".tmpXXXXXX").native();
  // mkostemp writes the chosen name back into `temporary`, which the rename and the cleanup below
  // rely on. The file starts as 0600 until fchmod sets the requested mode.
  int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (raw < 0) return fs_failure(last_fs_error());
  UniqueFd fd(raw);
  auto written = [&]() -> FsResult<void> {
    if (::fchmod(fd.get(), mode) != 0) return fs_failure(last_fs_error());
    if (auto wrote = write_all_fd(fd.get(), bytes); !wrote) return wrote;
    // Must precede the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return fs_failure(last_fs_error());
    if (auto closed = close_checked(fd); !closed) return closed;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fs_failure(last_fs_error());
    return {};
  }();
  // Covers each step after creation, so a failed attempt leaves the old file in place and tries to
  // remove the temporary one.
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // Makes the rename itself durable. A failure here is reported although the new file already
  // stands at `path`.
  return sync_directory(parent);
}

FsResult<void> rename_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  // The kernel checks and renames in one step, so no entry can slip in between. An occupied name
  // gives EEXIST, returned just below.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return fs_failure(last_fs_error());
  // NFS, 9p and FUSE file systems without the flag (sshfs) refuse it with EINVAL, as a folder
  // moved into itself is refused: the rename is made without it, still never over anything.
  const FsError refused = last_fs_error();
  struct stat source {};
  // If the source cannot be examined, the first refusal is reported rather than this secondary
  // error.
  if (::lstat(from.c_str(), &source) != 0) return fs_failure(refused);
  if (!S_ISDIR(source.st_mode)) {
    // A second name is made exclusively, then the first one dropped.
    if (::link(from.c_str(), to.c_str()) != 0) return fs_failure(last_fs_error());
    // When the old name cannot be dropped, the new one is taken back so that the entry does not
    // end up with two names. The error is saved first because that unlink may change errno.
    if (::unlink(from.c_str()) != 0) {
      const FsError kept = last_fs_error();
      ::unlink(to.c_str());
      return fs_failure(kept);
    }
    return {};
  }
  // A folder: the name is looked at, then taken. A plain rename fails on anything there but an
  // empty folder, which only one made in between could be.
  struct stat target {};
  if (::lstat(to.c_str(), &target) == 0) return fs_failure(fs_error_from_errno(EEXIST));
  if (errno != ENOENT) return fs_failure(last_fs_error());
  // A folder moved into itself reaches this point and gets its EINVAL from here.
  if (::rename(from.c_str(), to.c_str()) != 0) return fs_failure(last_fs_error());
  return {};
}

// Replaces an existing file at `to`, unlike rename_no_replace. Both names must be on the same file
// system, as nothing is copied.
FsResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fs_failure(last_fs_error());
  return {};
}

// Flushes the folder's own entries, which makes names created, renamed or removed in it durable;
// the contents of its files are not included.
FsResult<void> sync_directory(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fs_failure(last_fs_error());
  UniqueFd fd(raw);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fs_failure(last_fs_error());
  return {};
}

// mkdtemp replaces the six X's in `pattern` and creates the folder with mode 0700, so the same
// string is then the result. The caller is responsible for removing it.
FsResult<std::filesystem::path> make_private_temp_directory(const std::filesystem::path& parent,
                                                            std::string_view prefix) {
  std::string pattern = (parent / std::string(prefix)).native() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fs_failure(last_fs_error());
  return std::filesystem::path(pattern);
}

namespace {

// Opens the parent and hands the last name to remove_at. Links in the parent path are followed,
// but a link as the last name is removed itself. A missing parent counts as already removed.
FsResult<void> remove_tree_at(const std::filesystem::path& path, bool read_only_too) {
  auto parts = split_parent(path);
  if (!parts) return fs_failure(parts.error());
  const auto& [parent, name] = *parts;
  int raw = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return {};
    return fs_failure(last_fs_error());
  }
  UniqueFd parent_fd(raw);
  return remove_at(parent_fd.get(), name.native(), read_only_too);
}

}  // namespace

// Leaves folder modes alone, so an unprivileged caller fails at a non-empty folder it may not
// write to.
FsResult<void> remove_tree(const std::filesystem::path& path) {
  return remove_tree_at(path, false);
}

// Only folders get their modes changed: deleting a file needs write permission on its folder, not
// on the file.
FsResult<void> remove_tree_even_read_only(const std::filesystem::path& path) {
  return remove_tree_at(path, true);
}

// A missing file is a failure here, in contrast to remove_tree.
FsResult<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fs_failure(last_fs_error());
  return {};
}

FsResult<void> set_mode(const std::filesystem::path& path, unsigned mode) {
  // Opened without following a link, then changed through the descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fs_failure(last_fs_error());
  // The result is kept until after the close, so the descriptor is released on success and failure
  // alike.
  auto changed = set_mode_fd(fd, mode);
  ::close(fd);
  return changed;
}

FsResult<void> set_mode_fd(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fs_failure(last_fs_error());
  return {};
}

// Fails on a folder that still has entries, so nothing inside can be lost.
FsResult<void> remove_empty_directory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return fs_failure(last_fs_error());
  return {};
}

// With flags 0 a symbolic link at `existing` is linked itself, not its target. Both names must lie
// on one file system.
FsResult<void> make_hard_link(const std::filesystem::path& existing,
                              const std::filesystem::path& link) {
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) {
    return fs_failure(last_fs_error());
  }
  return {};
}

// Adding or removing entries takes both write and search permission. A refusal is the answer
// false, while other errors, such as a missing folder, are failures.
FsResult<bool> directory_writable(const std::filesystem::path& path) {
  if (::access(path.c_str(), W_OK | X_OK) == 0) return true;
  const int error = errno;
  if (error == EACCES || error == EROFS || error == EPERM) return false;
  return fs_failure(fs_error_from_errno(error));
}

FsResult<std::uint64_t> available_space(const std::filesystem::path& path) {
  struct statvfs facts {};
  if (::statvfs(path.c_str(), &facts) != 0) return fs_failure(last_fs_error());
  // f_bavail leaves out blocks reserved for privileged users, and it counts in units of f_frsize,
  // not f_bsize. 1000 blocks of 4096 give 4096000 bytes.
  return static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
}

FsResult<std::optional<std::uint64_t>> available_file_slots(const std::filesystem::path& path) {
  struct statvfs facts {};
  if (::statvfs(path.c_str(), &facts) != 0) return fs_failure(last_fs_error());
  // File systems without a fixed inode table report a total of 0. The empty optional means no
  // known limit, which a plain 0 would turn into "full".
  if (facts.f_files == 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(facts.f_favail);
}

}  // namespace corvane::platform
