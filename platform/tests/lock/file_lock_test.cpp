/*
 * Exercises timed and immediate acquisition of a file lock on real files, with a new temporary
 * folder for each test. Contention comes from a second open in the same process, from another
 * thread and from a child process. The child runs the same static initializer as the tests do: an
 * environment variable makes it take the lock, report and exit before the tests begin. A timed
 * call yields a guard or an error of kind busy or io, while the immediate form yields an optional
 * that is empty when the lock is taken.
 */
#include "corvane/platform/lock/file_lock.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::platform {
namespace file_lock_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Serves as switch and argument at once: its presence makes the process a lock holder, its value
// is the lock path.
constexpr const char* hold_variable = "CORVANE_LOCK_TEST_HOLD";

// Runs in a child started by HelperChild: takes the lock named by the variable, reports it and
// keeps it until the parent closes our input.
[[maybe_unused]] const bool helper_ran = [] {
  // Evaluated during static initialization, before main. In a normal run the variable is unset and
  // start-up simply goes on.
  const char* path = std::getenv(hold_variable);
  if (path == nullptr) return false;
  auto guard = acquire_file_lock(path, 5s);
  test_support::say_ready(guard.has_value() ? "locked" : "failed");
  // The process ends through _exit, which runs no destructors, so the lock goes with the process
  // and not through the guard. The exit status is 0 even after a failed acquisition; only the
  // reported word tells the two apart.
  if (guard.has_value()) test_support::wait_for_release();
  ::_exit(0);
}();

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-lock-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer, so the pattern must be writable and is copied to
    // root_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

TEST_F(FileLockTest, CreatesAnEmptyLockFileAndLeavesItOnRelease) {
  const auto path = root_ / "mutation.lock";
  {
    auto guard = acquire_file_lock(path, 5s);
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(guard->held());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // The name must outlive the guard. If release deleted it, a waiter could lock the old inode
  // while a newcomer creates and locks a new file under the same path.
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // Released: free again at once.
  auto again = try_acquire_file_lock(path);
  // The outer value says the attempt itself worked, the inner one that the lock was obtained.
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

TEST_F(FileLockTest, KeepsWhatTheFileHolds) {
  const auto path = root_ / "registry.lock";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("keep", file);
    std::fclose(file);
  }
  {
    // A zero wait still makes one attempt, so a free lock is obtained.
    auto guard = acquire_file_lock(path, 0s);
    ASSERT_TRUE(guard.has_value());
  }
  // The four bytes of "keep" survive, so opening for the lock must not truncate.
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

// Exclusion has to hold per open, not per process: classic fcntl record locks belong to the
// process and would let the second call through.
TEST_F(FileLockTest, TwoOpensInOneProcessExcludeEachOther) {
  const auto path = root_ / "mutation.lock";
  auto first = acquire_file_lock(path, 0s);
  ASSERT_TRUE(first.has_value());
  const auto started = Clock::now();
  auto second = acquire_file_lock(path, 200ms);
  const auto waited = Clock::now() - started;
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, FileLockError::Kind::busy);
  // Busy may be reported only once the full wait has passed.
  EXPECT_GE(waited, 200ms);
  auto attempt = try_acquire_file_lock(path);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_FALSE(attempt->has_value());
}

TEST_F(FileLockTest, AWaiterOnAnotherThreadProceedsSoonAfterRelease) {
  const auto path = root_ / "mutation.lock";
  auto first = acquire_file_lock(path, 0s);
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> acquired{false};
  // Not atomic, so it may be read only after join, which orders the waiter's write before the
  // read.
  Clock::time_point acquired_at;
  std::thread waiter([&] {
    auto guard = acquire_file_lock(path, 5s);
    acquired_at = Clock::now();
    acquired = guard.has_value();
  });
  // Gives the waiter time to start waiting before the release.
  std::this_thread::sleep_for(150ms);
  const auto released_at = Clock::now();
  first->release();
  EXPECT_FALSE(first->held());
  waiter.join();
  EXPECT_TRUE(acquired.load());
  // Far below the 5s limit, so the waiter must notice the release and not merely succeed at its
  // last try.
  EXPECT_LT(acquired_at - released_at, 1s);
}

TEST_F(FileLockTest, ReleaseHappensOnceAndMovesCarryTheLock) {
  const auto path = root_ / "mutation.lock";
  auto guard = acquire_file_lock(path, 0s);
  ASSERT_TRUE(guard.has_value());
  FileLockGuard moved = std::move(*guard);
  EXPECT_FALSE(guard->held());
  EXPECT_TRUE(moved.held());
  guard->release();  // the moved-from guard holds nothing to release
  auto attempt = try_acquire_file_lock(path);
  ASSERT_TRUE(attempt.has_value());
  // Still refused: releasing the moved-from guard must not free the lock that moved now holds.
  EXPECT_FALSE(attempt->has_value());
  moved.release();
  moved.release();
  attempt = try_acquire_file_lock(path);
  ASSERT_TRUE(attempt.has_value());
  EXPECT_TRUE(attempt->has_value());
}

TEST_F(FileLockTest, ADirectoryInPlaceOfTheFileIsAFilesystemFailureNotBusy) {
  const auto path = root_ / "mutation.lock";
  std::filesystem::create_directory(path);
  auto guard = acquire_file_lock(path, 5s);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind, FileLockError::Kind::io);
  EXPECT_EQ(guard.error().os_error, EISDIR);
  // The system's text is followed by the errno number; EISDIR is 21 on Linux.
  EXPECT_EQ(guard.error().message, "Is a directory (os error 21)");
}

TEST_F(FileLockTest, AMissingParentFolderIsAFilesystemFailure) {
  auto guard = acquire_file_lock(root_ / "absent" / "mutation.lock", 5s);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind, FileLockError::Kind::io);
  // The lock file is created on demand, its parent folder is not.
  EXPECT_EQ(guard.error().os_error, ENOENT);
}

TEST_F(FileLockTest, AnotherProcessHoldingTheLockBlocksUntilItLetsGo) {
  const auto path = root_ / "mutation.lock";
  test_support::HelperChild child(hold_variable, path.string());
  ASSERT_TRUE(child.started());
  // Needed before any attempt below, or this process could take the lock ahead of the child.
  ASSERT_EQ(child.wait_ready(), "locked");

  // Held elsewhere: a short wait runs out with busy.
  auto refused = acquire_file_lock(path, 300ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FileLockError::Kind::busy);

  // A patient waiter gets it once the other process lets go.
  std::atomic<bool> acquired{false};
  Clock::time_point acquired_at;
  std::thread waiter([&] {
    auto guard = acquire_file_lock(path, 5s);
    acquired_at = Clock::now();
    acquired = guard.has_value();
  });
  std::this_thread::sleep_for(200ms);
  const auto released_at = Clock::now();
  child.release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_LT(acquired_at - released_at, 2s);
  EXPECT_EQ(child.wait_exit(5s), 0);
}

TEST_F(FileLockTest, ALockHeldByAProcessThatEndsIsFreed) {
  const auto path = root_ / "mutation.lock";
  {
    test_support::HelperChild child(hold_variable, path.string());
    ASSERT_EQ(child.wait_ready(), "locked");
    auto attempt = try_acquire_file_lock(path);
    ASSERT_TRUE(attempt.has_value());
    EXPECT_FALSE(attempt->has_value());
  }
  // Nothing asked the child to release; leaving its scope has to be enough. With a zero wait, the
  // lock must already be free at this point.
  auto guard = acquire_file_lock(path, 0s);
  EXPECT_TRUE(guard.has_value());
}

}  // namespace file_lock_test
}  // namespace corvane::platform
