/*
 * Opens files beneath a root folder and reads them through the descriptor returned, on a real
 * folder tree that each test builds for itself. One test drains a file in short reads; the other
 * walks a table of paths that must be refused with a given errno value.
 */
#include "corvane/platform/fs/file_reading.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>

#include "fs_test_support.hpp"

namespace corvane::platform {
namespace file_reading_test {

namespace fs = std::filesystem;

// Reads until a read reports zero bytes. The piece must not exceed the 64 bytes of buffer, as the
// span is built from it unchecked. A failed read is recorded and ends the loop with the bytes
// gathered so far.
std::string read_in_pieces(int fd, std::size_t piece) {
  std::string bytes;
  std::array<char, 64> buffer{};
  for (;;) {
    auto got = read_some_fd(fd, std::span<char>(buffer.data(), piece));
    EXPECT_TRUE(got.has_value());
    if (!got || *got == 0) return bytes;
    bytes.append(buffer.data(), *got);
  }
}

TEST(FileReading, ReadsAFileBelowTheRootPieceByPiece) {
  testing::TempDir dir;
  fs::create_directories(dir / "root/a/b");
  ASSERT_TRUE(create_new_file(dir / "root/a/b/f.txt", "hello, pieces").has_value());
  auto fd = open_below_nofollow(dir / "root", "a/b/f.txt");
  ASSERT_TRUE(fd.has_value()) << fd.error().message;
  EXPECT_EQ(read_in_pieces(fd->get(), 4), "hello, pieces");
}

TEST(FileReading, RefusesLinksAndOddNamesAnywhereOnTheWay) {
  testing::TempDir dir;
  fs::create_directories(dir / "root/a");
  fs::create_directories(dir / "outside");
  ASSERT_TRUE(create_new_file(dir / "outside/f.txt", "secret").has_value());
  ASSERT_TRUE(create_new_file(dir / "root/a/f.txt", "mine").has_value());
  fs::create_directory_symlink(dir / "outside", dir / "root/linked");
  fs::create_symlink(dir / "outside/f.txt", dir / "root/a/link.txt");
  fs::create_directory_symlink(dir / "root", dir / "root-link");

  struct Case {
    fs::path root;
    std::string relative;
    int error;
  };
  // The file a/f.txt exists, so EINVAL for a/../a/f.txt and a//f.txt shows that the spelling
  // itself is refused.
  const Case cases[] = {
      {dir / "root", "linked/f.txt", ELOOP}, {dir / "root", "a/link.txt", ELOOP},
      {dir / "root-link", "a/f.txt", ELOOP}, {dir / "root", "a/../a/f.txt", EINVAL},
      {dir / "root", "a//f.txt", EINVAL},    {dir / "root", "a/missing", ENOENT},
  };
  for (const Case& c : cases) {
    auto fd = open_below_nofollow(c.root, c.relative);
    ASSERT_FALSE(fd.has_value()) << c.relative;
    EXPECT_EQ(fd.error().code, c.error) << c.relative;
  }
}

}  // namespace file_reading_test
}  // namespace corvane::platform
