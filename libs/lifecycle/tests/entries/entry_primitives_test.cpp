#include "corvane/lifecycle/entries/entry_primitives.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/fs/entry_link.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {
namespace entry_primitives_test {

namespace fs = std::filesystem;

class EntryPrimitivesTest : public persistence::test_support::TempRootTest {
 protected:
  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void link(const fs::path& target, const fs::path& at) {
    ASSERT_TRUE(platform::create_directory_link(target, at).has_value());
  }
};

TEST_F(EntryPrimitivesTest, TheIdentityOfALinkIsTheLinksOwn) {
  fs::create_directories(root_ / "artifact");
  link(root_ / "artifact", root_ / "entry");
  auto of_link = read_entry_identity(root_ / "entry");
  auto of_target = read_entry_identity(root_ / "artifact");
  ASSERT_TRUE(of_link.has_value()) << of_link.error();
  ASSERT_TRUE(of_target.has_value()) << of_target.error();
  EXPECT_NE(of_link->inode, of_target->inode);
  EXPECT_EQ(of_link->device, of_target->device);
  // A dangling link still has an identity of its own.
  fs::remove(root_ / "artifact");
  EXPECT_TRUE(read_entry_identity(root_ / "entry").has_value());
}

TEST_F(EntryPrimitivesTest, AMissingPathGivesTheSystemsMessage) {
  auto missing = read_entry_identity(root_ / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(read_entry_identity(fs::path(std::string("a\0b", 3))).error(),
            k_entry_path_contains_nul);
}

TEST_F(EntryPrimitivesTest, ARenameNeverReplacesAFileOrAFolder) {
  write(root_ / "from" / "f", "mine");
  write(root_ / "file", "theirs");
  fs::create_directories(root_ / "empty");
  for (const char* destination : {"file", "empty"}) {
    auto moved = rename_entry_path(root_ / "from", root_ / destination);
    EXPECT_FALSE(moved.has_value()) << destination;
    EXPECT_EQ(read(root_ / "from" / "f"), "mine");
  }
  EXPECT_EQ(read(root_ / "file"), "theirs");
  EXPECT_TRUE(fs::is_directory(root_ / "empty"));
  ASSERT_TRUE(rename_entry_path(root_ / "from", root_ / "to").has_value());
  EXPECT_EQ(read(root_ / "to" / "f"), "mine");
}

TEST_F(EntryPrimitivesTest, RestoringAMovedPathTwiceSucceedsAndNeverOverwrites) {
  write(root_ / "aside" / "f", "x");
  ASSERT_TRUE(restore_moved_path(root_ / "entry", root_ / "aside").has_value());
  EXPECT_EQ(read(root_ / "entry" / "f"), "x");
  EXPECT_TRUE(restore_moved_path(root_ / "entry", root_ / "aside").has_value());

  // A dangling link that was moved aside is moved back too.
  link(root_ / "gone", root_ / "aside-link");
  ASSERT_TRUE(restore_moved_path(root_ / "entry-link", root_ / "aside-link").has_value());
  EXPECT_TRUE(fs::is_symlink(root_ / "entry-link"));

  write(root_ / "aside2" / "f", "y");
  write(root_ / "entry2", "");
  auto occupied = restore_moved_path(root_ / "entry2", root_ / "aside2");
  EXPECT_EQ(occupied.error(), "application_recovery_required");
  EXPECT_EQ(read(root_ / "aside2" / "f"), "y");
}

TEST_F(EntryPrimitivesTest, RemovingTheContainingFolderOfAGoneFolderSucceeds) {
  write(root_ / "staging" / "op" / "entry", "x");
  ASSERT_TRUE(remove_containing_directory(root_ / "staging" / "op" / "entry").has_value());
  EXPECT_FALSE(fs::exists(root_ / "staging" / "op"));
  EXPECT_TRUE(fs::exists(root_ / "staging"));
  EXPECT_TRUE(remove_containing_directory(root_ / "staging" / "op" / "entry").has_value());
}

TEST_F(EntryPrimitivesTest, AnEntryIsRemovedOnlyWhenItIsOurs) {
  write(root_ / "artifact" / "SKILL.md", "skill");
  // Our link: removed, the artifact it points at stays.
  link(root_ / "artifact", root_ / "linked");
  ASSERT_TRUE(remove_entry_if_ours(root_ / "linked", root_ / "artifact").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "linked")));
  EXPECT_EQ(read(root_ / "artifact" / "SKILL.md"), "skill");
  // A copy of the same tree: removed.
  write(root_ / "copy" / "SKILL.md", "skill");
  ASSERT_TRUE(remove_entry_if_ours(root_ / "copy", root_ / "artifact").has_value());
  EXPECT_FALSE(fs::exists(root_ / "copy"));
  // One byte different, or a link elsewhere: left alone.
  write(root_ / "edited" / "SKILL.md", "skilL");
  ASSERT_TRUE(remove_entry_if_ours(root_ / "edited", root_ / "artifact").has_value());
  EXPECT_EQ(read(root_ / "edited" / "SKILL.md"), "skilL");
  link(root_ / "edited", root_ / "other-link");
  ASSERT_TRUE(remove_entry_if_ours(root_ / "other-link", root_ / "artifact").has_value());
  EXPECT_TRUE(fs::is_symlink(root_ / "other-link"));
}

}  // namespace entry_primitives_test
}  // namespace corvane::lifecycle
