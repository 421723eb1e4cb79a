/*
 * Checks locking through a file that is opened first and then handed over, instead of locking by
 * path. A small helper joins the two steps and turns an open failure into a lock error. The tests
 * look at the mode of the created file, at exclusion between holders, and at the refusal of
 * folders and symbolic links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../fs/fs_test_support.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::platform {
namespace regular_file_lock_test {

// A lock on a private file opened without following a link, as the account's lock files are.
std::expected<std::optional<FileLockGuard>, FileLockError> lock_private_file(
    const std::filesystem::path& path) {
  auto opened = open_regular_file_nofollow(path);
  if (!opened) {
    // Keeps the code and message of the open failure, so callers handle a single error type.
    return std::unexpected(
        FileLockError{FileLockError::Kind::io, opened.error().code, opened.error().message});
  }
  return try_lock_open_file(std::move(*opened));
}

TEST(RegularFileLock, CreatesAPrivateFileAndRefusesASecondHolder) {
  testing::TempDir dir;
  const auto path = dir / "account.session.lock";
  auto first = lock_private_file(path);
  ASSERT_TRUE(first.has_value() && first->has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto second = lock_private_file(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  // Empties the inner optional, which destroys the guard and frees the lock.
  first->reset();
  auto third = lock_private_file(path);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST(RegularFileLock, NeverFollowsALinkNorLocksAFolder) {
  testing::TempDir dir;
  const auto target = dir / "target";
  std::filesystem::create_directory(dir / "folder.lock");
  // The link dangles on purpose: an open that followed it and created the file would leave target
  // behind, which is checked after the loop.
  std::filesystem::create_symlink(target, dir / "link.lock");
  for (const char* name : {"folder.lock", "link.lock"}) {
    auto locked = lock_private_file(dir / name);
    ASSERT_FALSE(locked.has_value()) << name;
    EXPECT_EQ(locked.error().kind, FileLockError::Kind::io);
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  auto link = lock_private_file(dir / "link.lock");
  EXPECT_EQ(link.error().message, k_regular_private_file_required);
}

}  // namespace regular_file_lock_test
}  // namespace corvane::platform
