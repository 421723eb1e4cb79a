#include "corvane/host_services/private_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "corvane/platform/fs/directory_walk.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::host_services {
namespace private_files_test {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().native());
  }
  return names;
}

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDirectory::create();
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
  }
  const fs::path& root() const { return dir_->path(); }

  std::optional<TempDirectory> dir_;
};

TEST_F(PrivateFilesTest, TemporaryNamesHaveTheirFormAndFolderIsPrivate) {
  EXPECT_TRUE(root().filename().native().starts_with(".tmp"));
  EXPECT_EQ(root().filename().native().size(), 10u);
  EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string name = random_temp_name({});
  ASSERT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_EQ(random_temp_name({".snapshot-export-", 0, ".x"}), ".snapshot-export-.x");
}

TEST_F(PrivateFilesTest, ATakenNameIsDrawnAgainUntilNoneIsLeft) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  TempNameForm one_character{".t", 1, ""};
  // Every name but "z" is taken: the only free one must be found.
  for (char c : alphabet) {
    if (c == 'z') continue;
    ASSERT_TRUE(platform::create_new_file(root() / (".t" + std::string(1, c)), "x"));
  }
  auto file = new_temp_file_in(root(), "record", one_character);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->path(), root() / ".tz");
  EXPECT_EQ(read_text(file->path()), "record");
  EXPECT_EQ(fs::status(file->path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto none_left = new_temp_file_in(root(), "record", one_character);
  ASSERT_FALSE(none_left);
  EXPECT_EQ(none_left.error().kind(), platform::FsErrorKind::already_exists);
  EXPECT_TRUE(none_left.error().message.starts_with(k_too_many_temporary_files))
      << none_left.error().message;
  // Without random characters there is exactly one attempt.
  auto single = new_temp_file_in(root(), "x", {".tz", 0, ""});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message,
            std::string(k_too_many_temporary_files) + ": " + root().native());
}

TEST_F(PrivateFilesTest, PlacingWithoutReplacingKeepsBothFilesUntilTheTemporaryOneIsReleased) {
  fs::path target = root() / "network-owner.json";
  ASSERT_TRUE(platform::create_new_file(target, "first"));
  fs::path temporary;
  {
    auto file = new_temp_file_in(root(), "second");
    ASSERT_TRUE(file);
    temporary = file->path();
    auto placed = persist_noclobber(*file, target);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind(), platform::FsErrorKind::already_exists);
    EXPECT_EQ(read_text(target), "first");
    EXPECT_EQ(read_text(temporary), "second");
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(write_file_noclobber(target, "third").error().kind(),
            platform::FsErrorKind::already_exists);
  EXPECT_EQ(names_in(root()), std::set<std::string>{"network-owner.json"});
}

TEST_F(PrivateFilesTest, PlacingWithReplacementSwapsTheWholeFileAndLeavesNoTemporaryFile) {
  fs::path target = root() / "sync-operation.json";
  ASSERT_TRUE(platform::replace_file_durably(target, "old"));
  ASSERT_TRUE(platform::replace_file_durably(target, "new record"));
  EXPECT_EQ(read_text(target), "new record");
  ASSERT_TRUE(write_file_noclobber(root() / "fresh", "x"));
  EXPECT_EQ(names_in(root()), (std::set<std::string>{"fresh", "sync-operation.json"}));
  // A folder where the target should be is not replaced.
  fs::create_directory(root() / "dir");
  EXPECT_FALSE(platform::replace_file_durably(root() / "dir", "x"));
  EXPECT_TRUE(fs::is_directory(root() / "dir"));
  EXPECT_EQ(names_in(root()).size(), 3u);
}

TEST_F(PrivateFilesTest, OnlyARegularFileReachedWithoutALinkIsOpenedForReading) {
  ASSERT_TRUE(platform::create_new_file(root() / "file", "bytes"));
  fs::create_directory(root() / "folder");
  fs::create_symlink(root() / "file", root() / "link");
  auto opened = open_regular_file_for_read(root() / "file");
  ASSERT_TRUE(opened);
  EXPECT_EQ(platform::read_prefix_fd(opened->get(), 100).value(), "bytes");
  for (const char* name : {"folder", "link"}) {
    auto refused = open_regular_file_for_read(root() / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, platform::k_regular_private_file_required) << name;
  }
  auto missing = open_regular_file_for_read(root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(PrivateFilesTest, ACappedReadStopsOneBytePastWhatTheCallerAccepts) {
  constexpr std::uint64_t n = 100'000;
  ASSERT_TRUE(platform::create_new_file(root() / "exact", std::string(n, 'a')));
  ASSERT_TRUE(platform::create_new_file(root() / "over", std::string(n + 5, 'b')));
  auto exact = open_regular_file_for_read(root() / "exact");
  auto over = open_regular_file_for_read(root() / "over");
  ASSERT_TRUE(exact && over);
  EXPECT_EQ(platform::read_prefix_fd(exact->get(), n + 1)->size(), n);
  EXPECT_EQ(platform::read_prefix_fd(over->get(), n + 1)->size(), n + 1);
}

TEST_F(PrivateFilesTest, ATemporaryFolderGoesWithEverythingInIt) {
  fs::path inside;
  {
    auto folder = TempDirectory::create(root());
    ASSERT_TRUE(folder);
    inside = folder->path();
    EXPECT_EQ(inside.parent_path(), root());
    fs::create_directories(inside / "a/b");
    std::ofstream(inside / "a/b/c") << "x";
    fs::create_symlink(root(), inside / "link-out");
  }
  EXPECT_FALSE(fs::exists(inside));
  // The link was removed, never followed.
  EXPECT_TRUE(fs::exists(root()));
}

}  // namespace private_files_test
}  // namespace corvane::host_services
