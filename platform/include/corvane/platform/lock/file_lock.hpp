// Exclusive, cross-process lock files (mutation.lock, registry.lock, network.lock, ...).
//
// A lock is held on an open file description with flock(2), so two opens of one file exclude
// each other even inside one process: two threads contend exactly as two processes do. The
// file is created empty when missing, never written and never deleted. The lock is not
// re-entrant: asking again while holding it waits and then fails with `busy`.
//
// Thread-safety: a FileLockGuard belongs to one owner at a time; it may be moved between
// threads. acquire_file_lock may be called from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/platform/fs/unique_fd.hpp"

namespace corvane::platform {

struct FileLockError {
  enum class Kind {
    // Still held by someone else when the wait ran out.
    busy,
    // The file could not be opened or locked for another reason.
    io,
  };

  Kind kind = Kind::io;
  // errno of the failing call; 0 for `busy`.
  int os_error = 0;
  // For `io`: the system's message followed by " (os error N)".
  std::string message;

  friend bool operator==(const FileLockError&, const FileLockError&) = default;
};

// Text of an operating-system error number: "No such file or directory (os error 2)".
std::string os_error_text(int os_error);

// A held exclusive lock on a lock file; released exactly once, when destroyed or by release().
class FileLockGuard {
 public:
  FileLockGuard(FileLockGuard&& other) noexcept;
  FileLockGuard& operator=(FileLockGuard&& other) noexcept;
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  ~FileLockGuard();

  // Unlocks and closes the file. An unlock failure is ignored. Does nothing when released.
  void release() noexcept;
  bool held() const noexcept { return fd_ >= 0; }

 private:
  friend std::expected<FileLockGuard, FileLockError> acquire_file_lock(
      const std::filesystem::path& path, std::chrono::nanoseconds wait);
  friend std::expected<std::optional<FileLockGuard>, FileLockError> try_acquire_file_lock(
      const std::filesystem::path& path);
  friend std::expected<std::optional<FileLockGuard>, FileLockError> try_lock_open_file(
      UniqueFd file);
  explicit FileLockGuard(int fd) noexcept : fd_(fd) {}

  int fd_ = -1;
};

// How often a contended lock is tried again while waiting.
inline constexpr std::chrono::milliseconds file_lock_poll_interval{50};

// Opens (creating when absent, never truncating; a link at `path` is refused with `io`, never
// followed) the file at `path` and takes an exclusive lock on it. The first attempt is made at
// once; on contention it tries again every 50 ms (or for the
// time left, when shorter) until `wait` has passed, then fails with `busy`.
std::expected<FileLockGuard, FileLockError> acquire_file_lock(const std::filesystem::path& path,
                                                              std::chrono::nanoseconds wait);

// One attempt, no wait: nullopt when someone else holds the lock.
std::expected<std::optional<FileLockGuard>, FileLockError> try_acquire_file_lock(
    const std::filesystem::path& path);

// One attempt, no wait, on a file the caller opened itself (for example without following a
// link): the guard takes the descriptor. nullopt when someone else holds the lock; the
// descriptor is closed unless the lock is taken.
std::expected<std::optional<FileLockGuard>, FileLockError> try_lock_open_file(UniqueFd file);

}  // namespace corvane::platform
