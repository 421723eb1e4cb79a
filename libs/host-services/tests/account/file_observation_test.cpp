/*
 * Checks what an observation of a file system entry records and when two observations are equal.
 * Each test works in its own temporary directory, observes an entry, changes it and observes it
 * again.
 */
#include "corvane/host_services/account/file_observation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "corvane/platform/fs/directory_walk.hpp"

namespace corvane::host_services {
namespace file_observation_test {

class FileObservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string; root_ takes
    // the finished name.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-observe-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  FileObservation observe(const std::filesystem::path& path) const {
    return file_metadata_from_info(platform::inspect_entry(path).value());
  }
  void write(const std::filesystem::path& path, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is observed.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path root_;
};

TEST_F(FileObservationTest, KindsOfEntries) {
  write(root_ / "file", "abc");
  std::filesystem::create_directory(root_ / "folder");
  // Points at a directory on purpose: had the link been followed, is_dir would be true below.
  std::filesystem::create_directory_symlink(root_ / "folder", root_ / "link");
  const auto file = observe(root_ / "file");
  EXPECT_EQ(file.len, 3u);
  EXPECT_FALSE(file.is_dir);
  EXPECT_FALSE(file.is_link);
  const auto folder = observe(root_ / "folder");
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.is_link);
  const auto link = observe(root_ / "link");
  EXPECT_TRUE(link.is_link);
  EXPECT_FALSE(link.is_dir);
  // The attributes hold the mode bits with the file type, not the permissions alone.
  EXPECT_TRUE(S_ISLNK(link.attributes));
}

TEST_F(FileObservationTest, ADescriptorAndItsPathObserveTheSame) {
  write(root_ / "file", "abc");
  auto fd = platform::open_nofollow(root_ / "file").value();
  // Whole observations are compared, so both routes must fill every compared member alike.
  EXPECT_EQ(file_metadata_from_info(platform::status_of_fd(fd.get()).value()),
            observe(root_ / "file"));
}

TEST_F(FileObservationTest, AnyChangeMakesTheObservationsDiffer) {
  write(root_ / "file", "abc");
  const auto before = observe(root_ / "file");
  EXPECT_EQ(observe(root_ / "file"), before);

  // Only the modification time.
  const auto written = std::filesystem::last_write_time(root_ / "file");
  std::filesystem::last_write_time(root_ / "file", written + std::chrono::seconds(5));
  EXPECT_NE(observe(root_ / "file"), before);
  // Setting the time back makes the observations equal again, although the call itself moves the
  // inode's change time. That time therefore cannot be part of the comparison.
  std::filesystem::last_write_time(root_ / "file", written);
  EXPECT_EQ(observe(root_ / "file"), before);

  // One attribute bit.
  std::filesystem::permissions(root_ / "file", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_NE(observe(root_ / "file"), before);
  // Undone so that the next step differs from the start by the replacement alone.
  std::filesystem::permissions(root_ / "file", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::remove);

  // Replaced by another file of the same size and times.
  write(root_ / "other", "xyz");
  std::filesystem::last_write_time(root_ / "other", written);
  std::filesystem::permissions(root_ / "other",
                               std::filesystem::status(root_ / "file").permissions());
  // Size, modification time and permissions now agree, and only the file itself is another. Both
  // files exist until the rename, so their inode numbers differ.
  std::filesystem::rename(root_ / "other", root_ / "file");
  EXPECT_NE(observe(root_ / "file"), before);
}

}  // namespace file_observation_test
}  // namespace corvane::host_services
