/*
 * Takes exclusive flock locks on a path, at once or within a time limit, or on a file already
 * open. The lock belongs to the open file, so two opens in one process exclude each other too, and
 * the guard owns the descriptor for as long as it holds the lock. Contention is kept apart from
 * failure: the try functions return an empty optional, the waiting one an error of kind busy. The
 * lock file itself stays on disk.
 */
#include "corvane/platform/lock/file_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace corvane::platform {
namespace {

FileLockError io_error(int os_error) {
  return FileLockError{FileLockError::Kind::io, os_error, os_error_text(os_error)};
}

int open_lock_file(const std::filesystem::path& path) {
  int fd;
  do {
    // A lock file that is a link is refused (ELOOP): following it would create and lock a
    // file wherever the link points, outside the folder the lock belongs to.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0 when locked, EWOULDBLOCK on contention, another errno on failure.
int try_lock(int fd) {
  // LOCK_NB returns at once on contention; a blocking flock could not keep to a deadline.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // The two codes may differ on some systems, and callers test only for EWOULDBLOCK.
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

}  // namespace

std::string os_error_text(int os_error) {
  char buffer[256];
  // The GNU strerror_r returns the message, which need not be in `buffer`.
  const char* message = ::strerror_r(os_error, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, os_error);
}

// The source is set to -1, or its destructor would unlock and close the descriptor that was handed
// over.
FileLockGuard::FileLockGuard(FileLockGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLockGuard& FileLockGuard::operator=(FileLockGuard&& other) noexcept {
  // Without this check, moving a guard onto itself would drop its lock.
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLockGuard::~FileLockGuard() { release(); }

// Unlocks explicitly before closing, because a forked child with a copy of the descriptor would
// otherwise keep the lock held.
void FileLockGuard::release() noexcept {
  // A second call, or a guard that was moved from, does nothing.
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  (void)::close(fd_);
  fd_ = -1;
}

std::expected<std::optional<FileLockGuard>, FileLockError> try_acquire_file_lock(
    const std::filesystem::path& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return std::unexpected(io_error(errno));
  const int result = try_lock(fd);
  if (result == 0) return std::optional<FileLockGuard>(FileLockGuard(fd));
  (void)::close(fd);
  if (result == EWOULDBLOCK) return std::optional<FileLockGuard>();
  return std::unexpected(io_error(result));
}

std::expected<FileLockGuard, FileLockError> acquire_file_lock(const std::filesystem::path& path,
                                                              std::chrono::nanoseconds wait) {
  const int fd = open_lock_file(path);
  if (fd < 0) return std::unexpected(io_error(errno));
  // The steady clock keeps the wait right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int result = try_lock(fd);
    if (result == 0) return FileLockGuard(fd);
    if (result != EWOULDBLOCK) {
      (void)::close(fd);
      return std::unexpected(io_error(result));
    }
    const auto now = std::chrono::steady_clock::now();
    // Checked after an attempt, so a wait of zero still tries once.
    if (now >= deadline) {
      (void)::close(fd);
      return std::unexpected(FileLockError{FileLockError::Kind::busy, 0, {}});
    }
    // Sleeps no longer than the time left, so a last attempt follows close to the deadline.
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(deadline - now, file_lock_poll_interval));
  }
}

std::expected<std::optional<FileLockGuard>, FileLockError> try_lock_open_file(UniqueFd file) {
  const int result = try_lock(file.get());
  // The descriptor passes from the parameter to the guard, leaving one owner to close it.
  if (result == 0) return std::optional<FileLockGuard>(FileLockGuard(file.release()));
  if (result == EWOULDBLOCK) return std::optional<FileLockGuard>();
  return std::unexpected(io_error(result));
}

}  // namespace corvane::platform
