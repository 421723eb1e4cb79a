/*
 * Reads file metadata, opens entries below a folder without crossing links, and walks a tree depth
 * first with few open handles. The walker keeps a stack of frames, one per entered folder, and
 * returns one entry for each call of next(). A folder is reported first and entered on the
 * following call, where its identity is checked against what was reported. When too many handles
 * are open, the folder nearest the root is read into memory and closed, and its subfolders are
 * later opened through the anchor handle.
 */
#include "reader/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corvane/base/try.hpp"
#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::content_contracts::file_tree {
namespace {

// As much of a folder's listing as one read takes, the size a directory stream reads too.
constexpr std::size_t k_listing_bytes = 32768;

// This is a request only: the kernel answers in stx_mask which fields it filled.
constexpr unsigned k_statx_mask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_BTIME;

std::int64_t nanoseconds(const struct statx_timestamp& t) {
  // Seconds and the remainder join into one count: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

EntryStat to_entry_stat(const struct statx& sx) {
  EntryStat stat;
  const mode_t mode = sx.stx_mode;
  stat.fingerprint.size = sx.stx_size;
  stat.fingerprint.last_write_time = nanoseconds(sx.stx_mtime);
  // Some file systems keep no birth time; creation_time then keeps its default instead of taking a
  // meaningless zero from the struct.
  if ((sx.stx_mask & STATX_BTIME) != 0) stat.fingerprint.creation_time = nanoseconds(sx.stx_btime);
  // The full mode goes in, type and permission bits alike, so a chmod changes the fingerprint too.
  stat.fingerprint.attributes = mode;
  stat.fingerprint.is_link = S_ISLNK(mode);
  stat.fingerprint.is_directory = S_ISDIR(mode);
  stat.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  stat.inode = sx.stx_ino;
  stat.is_regular = S_ISREG(mode);
  stat.owner_executable = (mode & S_IXUSR) != 0;
  return stat;
}

std::expected<EntryStat, IoError> do_statx(int directory_fd, const char* name, int flags) {
  struct statx sx {};
  if (::statx(directory_fd, name, flags, k_statx_mask, &sx) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return to_entry_stat(sx);
}

// Without openat2 (kernels before 5.6): one component at a time, none of them a link.
std::expected<UniqueFd, IoError> open_beneath_by_components(int base_fd,
                                                            const std::string& relative,
                                                            int flags) {
  UniqueFd current;
  // Borrowed, never closed through this variable: first the caller's descriptor, then the one held
  // by current.
  int at = base_fd;
  std::size_t start = 0;
  while (true) {
    std::size_t end = relative.find('/', start);
    bool last = end == std::string::npos;
    std::string component = relative.substr(start, last ? std::string::npos : end - start);
    start = end + 1;
    if (component.empty() || component == ".") {
      if (last) break;
      continue;
    }
    // EXDEV is also what openat2 reports for an escape. Here any ".." is refused, even one that
    // would stay below the base.
    if (component == "..") return std::unexpected(IoError::from_errno(EXDEV));
    // For "a/b/c", a and b are opened as plain folders and only c gets the caller's flags.
    // O_NOFOLLOW on each step makes a link fail wherever it stands.
    int open_flags = last ? flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, component.c_str(), open_flags);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // Closes the previous folder's handle, which must happen only after openat() has used it
    // through at.
    current = UniqueFd(fd);
    at = fd;
    if (last) break;
  }
  // Nothing was opened when the path had no real component, as with ".". The base is then opened
  // anew, so the caller owns a handle separate from base_fd.
  if (!current.valid()) {
    int fd = ::openat(base_fd, ".", flags);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    current = UniqueFd(fd);
  }
  return current;
}

// A NUL would end the name early at the system call and name another file.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::unexpected<IoError> nul_in_path() { return std::unexpected(IoError::from_errno(EINVAL)); }

}  // namespace

std::expected<EntryStat, IoError> stat_at(int directory_fd, const char* name) {
  return do_statx(directory_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
}

std::expected<EntryStat, IoError> stat_path(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  return stat_at(AT_FDCWD, path.c_str());
}

std::expected<EntryStat, IoError> stat_open(int fd) {
  // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so a rename or replacement
  // at its old path cannot affect the answer.
  return do_statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

std::expected<UniqueFd, IoError> open_beneath(int base_fd, const std::string& relative, int flags) {
  if (has_nul(relative)) return nul_in_path();
  // Must start zeroed, because openat2 rejects a mode that is set without a creating flag.
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, base_fd, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno == ENOSYS || errno == EPERM) {
    // No openat2 here (or a seccomp filter refuses it).
    return open_beneath_by_components(base_fd, relative, flags | O_CLOEXEC);
  }
  return std::unexpected(IoError::from_errno(errno));
}

std::expected<UniqueFd, IoError> open_directory(const std::string& path) {
  if (has_nul(path)) return nul_in_path();
  auto fd = platform::open_directory_at_nofollow(AT_FDCWD, path);
  if (!fd) return std::unexpected(IoError::from_errno(fd.error().code));
  return std::move(*fd);
}

std::expected<std::string, IoError> canonicalize(const std::string& path) {
  auto resolved = platform::real_path(path);
  if (!resolved) return std::unexpected(IoError::from_errno(resolved.error().code));
  return resolved->native();
}

TreeWalker::TreeWalker(std::string root) : root_(std::move(root)) {}

TreeWalker::~TreeWalker() = default;

std::size_t TreeWalker::open_directories() const {
  // The anchor counts towards the bound, so with a limit of 10 at most nine frames hold a handle.
  std::size_t count = anchor_.valid() ? 1 : 0;
  for (const Frame& frame : frames_) count += frame.folder.valid() ? 1 : 0;
  return count;
}

std::string TreeWalker::absolute(const std::string& relative) const {
  if (relative.empty()) return root_;
  // Avoids a doubled slash when the root is "/": "a" gives "/a".
  if (!root_.empty() && root_.back() == '/') return root_ + relative;
  return root_ + "/" + relative;
}

std::expected<void, WalkFailure> TreeWalker::buffer_oldest_open_frame() {
  // Frames nearest the root come first and are resumed last in a depth-first walk, so closing them
  // leaves the handle in current use open. If no frame is open, nothing happens.
  for (Frame& frame : frames_) {
    if (!frame.folder.valid()) continue;
    // Read what is left of this folder now, so its handle can go.
    std::vector<Pending> rest;
    while (true) {
      auto child = next_child(frame);
      if (!child) return std::unexpected(child.error());
      if (!*child) break;
      rest.push_back(std::move(**child));
    }
    // The handle may go only after the loop above, since next_child() switches to the buffered
    // list as soon as it is closed. What was already returned is not in rest, so the walk resumes
    // without repeats or gaps.
    frame.folder.reset();
    frame.listing.reset();
    frame.buffered = std::move(rest);
    frame.next_buffered = 0;
    return {};
  }
  return {};
}

std::expected<std::optional<TreeWalker::Pending>, WalkFailure> TreeWalker::next_child(
    Frame& frame) {
  // A closed frame serves its buffered entries in their original order.
  if (!frame.folder.valid()) {
    if (frame.next_buffered >= frame.buffered.size()) return std::nullopt;
    return std::move(frame.buffered[frame.next_buffered++]);
  }
  while (true) {
    if (frame.read_at >= frame.listed) {
      // Allocated at the first read and reused for each refill, so the frame's buffer never grows.
      if (!frame.listing) frame.listing = std::make_unique_for_overwrite<char[]>(k_listing_bytes);
      const ssize_t got = ::getdents64(frame.folder.get(), frame.listing.get(), k_listing_bytes);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(WalkFailure{false, IoError::from_errno(errno)});
      }
      // Zero bytes mark the end of the folder.
      if (got == 0) return std::nullopt;
      frame.listed = static_cast<std::size_t>(got);
      frame.read_at = 0;
    }
    const auto* item =
        reinterpret_cast<const struct dirent64*>(frame.listing.get() + frame.read_at);
    // Records differ in length, so the step comes from the record itself. It is taken before the
    // dot entries are skipped, otherwise the continue below would read the same record forever.
    frame.read_at += item->d_reclen;
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    // Looked up through the folder's handle, so renaming a parent during the walk does not matter.
    // An entry deleted after it was listed fails here, and next() then ends the walk.
    auto stat = stat_at(frame.folder.get(), item->d_name);
    if (!stat) return std::unexpected(WalkFailure{false, stat.error()});
    return Pending{item->d_name, *stat};
  }
}

std::expected<void, WalkFailure> TreeWalker::descend(const WalkEntry& entry) {
  // Makes room before opening, so the new handle brings the count back to the limit at most.
  if (open_directories() >= k_max_open_directories) CORVANE_TRY(buffer_oldest_open_frame());
  std::expected<UniqueFd, IoError> opened = std::unexpected(IoError{});
  if (entry.relative_path.empty()) {
    opened = open_directory(root_);
  } else if (!frames_.empty() && frames_.back().folder.valid()) {
    // Cuts the parent's path and the slash: for parent "a/b" and entry "a/b/c" it takes from index
    // 4 and leaves "c". Directly below the root there is no prefix to cut.
    const std::string name = entry.relative_path.substr(
        frames_.back().relative_path.empty() ? 0 : frames_.back().relative_path.size() + 1);
    auto fd = platform::open_directory_at_nofollow(frames_.back().folder.get(), name);
    opened = fd ? std::expected<UniqueFd, IoError>(std::move(*fd))
                : std::unexpected(IoError::from_errno(fd.error().code));
  } else {
    // The parent frame was buffered and closed, so the folder is reached from the anchor by its
    // whole relative path, with links refused at each step.
    opened = open_beneath(anchor_.get(), entry.relative_path, O_RDONLY | O_DIRECTORY);
  }
  if (!opened) return std::unexpected(WalkFailure{false, opened.error()});
  auto stat = stat_open(opened->get());
  if (!stat) return std::unexpected(WalkFailure{false, stat.error()});
  // Compares the opened folder with the one seen at listing time. A different device or inode
  // means another folder now has that name, and its contents must not be reported under the old
  // entry.
  if (stat->device != entry.stat.device || stat->inode != entry.stat.inode) {
    return std::unexpected(WalkFailure{true, IoError::other("entry was replaced")});
  }
  if (entry.relative_path.empty()) {
    // The anchor stays open for the whole walk; the root frame reads through its own handle.
    int copy = ::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(WalkFailure{false, IoError::from_errno(errno)});
    anchor_ = UniqueFd(copy);
  }
  Frame frame;
  frame.folder = std::move(*opened);
  frame.relative_path = entry.relative_path;
  // May move the existing frames in memory, so no Frame reference may be held across descend();
  // next() takes its own afterwards.
  frames_.push_back(std::move(frame));
  return {};
}

// Any failure ends the walk: it is returned once, and later calls give nullopt.
std::expected<std::optional<WalkEntry>, WalkFailure> TreeWalker::next() {
  if (finished_) return std::nullopt;
  if (!started_) {
    started_ = true;
    auto stat = stat_path(root_);
    if (!stat) {
      finished_ = true;
      return std::unexpected(WalkFailure{false, stat.error()});
    }
    WalkEntry entry{root_, "", *stat};
    // A root that is a file or a link is reported as the only entry, since a link does not count
    // as a directory here.
    if (stat->fingerprint.is_directory) pending_descend_ = entry;
    return entry;
  }
  if (pending_descend_) {
    WalkEntry entry = std::move(*pending_descend_);
    pending_descend_.reset();
    auto descended = descend(entry);
    if (!descended) {
      finished_ = true;
      return std::unexpected(descended.error());
    }
  }
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    auto child = next_child(top);
    if (!child) {
      finished_ = true;
      return std::unexpected(child.error());
    }
    if (!*child) {
      // Drops the finished folder along with its handle and goes on with the parent where it left
      // off.
      frames_.pop_back();
      continue;
    }
    std::string relative =
        top.relative_path.empty() ? (*child)->name : top.relative_path + "/" + (*child)->name;
    // Braced initializers are evaluated left to right, so absolute() reads relative before it is
    // moved from.
    WalkEntry entry{absolute(relative), std::move(relative), (*child)->stat};
    if (entry.stat.fingerprint.is_directory) pending_descend_ = entry;
    return entry;
  }
  finished_ = true;
  return std::nullopt;
}

}  // namespace corvane::content_contracts::file_tree
