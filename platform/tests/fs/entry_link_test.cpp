/*
 * Checks links to folders: how they are made, read, compared and removed, each in a fresh
 * temporary folder. The cases keep apart calls that look at the link itself and calls that follow
 * it, and check that removing a link spares what it points at.
 */
#include "corvane/platform/fs/entry_link.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "fs_test_support.hpp"

namespace corvane::platform {
namespace entry_link_test {

using testing::TempDir;

TEST(EntryLink, CreatesAbsoluteLinkThatPointsAtItsFolder) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "artifact"));
  // There is no folder "x", so following the path as written would fail. The ".." has to be worked
  // out on the text, and the stored target also loses its trailing slash.
  ASSERT_TRUE(create_directory_link(dir.path() / "x" / ".." / "artifact/", dir / "entry"));

  auto target = read_link_target(dir / "entry");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, dir / "artifact");
  EXPECT_EQ(link_points_to(dir / "entry", dir / "artifact"), true);
  EXPECT_EQ(link_points_to(dir / "entry", dir.path() / "artifact" / "."), true);
  EXPECT_EQ(link_points_to(dir / "entry", dir / "other"), false);
  auto status = inspect_entry(dir / "entry");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_symlink());
}

TEST(EntryLink, RelativeTargetIsTakenFromTheLinksFolder) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "artifact"));
  // Made with symlink directly, because create_directory_link stores an absolute target.
  ASSERT_EQ(::symlink("artifact", (dir / "entry").c_str()), 0);
  EXPECT_EQ(link_points_to(dir / "entry", dir / "artifact"), true);
}

TEST(EntryLink, PlainFolderIsNotALinkAndIsNeverRemovedAsOne) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "folder"));
  ASSERT_TRUE(create_new_file(dir / "folder" / "keep", "data"));
  EXPECT_EQ(link_points_to(dir / "folder", dir / "folder"), false);
  auto removed = remove_link(dir / "folder");
  ASSERT_FALSE(removed);
  // A real folder is refused with EINVAL and keeps its contents.
  EXPECT_EQ(removed.error().code, EINVAL);
  EXPECT_TRUE(std::filesystem::exists(dir / "folder" / "keep"));
}

TEST(EntryLink, RemovingALinkLeavesItsTargetUntouched) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "artifact"));
  ASSERT_TRUE(create_new_file(dir / "artifact" / "SKILL.md", "x"));
  ASSERT_TRUE(create_directory_link(dir / "artifact", dir / "entry"));
  ASSERT_TRUE(remove_link(dir / "entry"));
  // The entry is inspected without following it, so a failure here means the link itself is gone.
  EXPECT_FALSE(inspect_entry(dir / "entry"));
  EXPECT_TRUE(std::filesystem::exists(dir / "artifact" / "SKILL.md"));
}

TEST(EntryLink, BrokenLinkIsObservedAsALink) {
  TempDir dir;
  // A link may be made to a target that does not exist.
  ASSERT_TRUE(create_directory_link(dir / "gone", dir / "entry"));
  auto inspected = inspect_entry(dir / "entry");
  ASSERT_TRUE(inspected);
  EXPECT_TRUE(inspected->is_symlink());
  auto resolved = resolve_entry(dir / "entry");
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().is_not_found());
  // The comparison still answers when the target is missing.
  EXPECT_EQ(link_points_to(dir / "entry", dir / "gone"), true);
}

TEST(EntryLink, CreatingOverAnExistingEntryFails) {
  TempDir dir;
  ASSERT_TRUE(make_directory(dir / "entry"));
  // The target is missing here too, but the error is about the occupied name.
  auto made = create_directory_link(dir / "artifact", dir / "entry");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), FsErrorKind::already_exists);
}

}  // namespace entry_link_test
}  // namespace corvane::platform
