#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvane/platform/fs/file_ops.hpp"
#include "fs_test_support.hpp"

namespace corvane::platform {
namespace entry_sync_test {

using testing::TempDir;

TEST(EntrySync, FlushesFilesAndFoldersOnSeveralThreadsAndPassesOverWhatIsGone) {
  TempDir dir;
  std::vector<SyncEntry> entries;
  for (int i = 0; i < 40; ++i) {
    const auto folder = dir / ("f" + std::to_string(i));
    ASSERT_TRUE(make_directory(folder));
    ASSERT_TRUE(create_new_file_unflushed(folder / "a.txt", std::string(5000, 'x')));
    entries.push_back({folder / "a.txt", false});
    entries.push_back({folder, true});
  }
  entries.push_back({dir / "never-made.txt", false});
  entries.push_back({dir / "never-made", true});
  for (std::size_t threads : {1u, 16u, 200u}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(sync_entries(entries, threads));
    EXPECT_TRUE(sync_entries_through_file_system(dir.path(), entries, threads));
  }
  EXPECT_TRUE(sync_entries({}, 4));
  // A file system that cannot be synced leaves every entry to its own flush.
  EXPECT_TRUE(sync_entries_through_file_system(dir / "never-made", entries, 4));
}

// Only an entry that is not there is passed over: one that is there and cannot be flushed, or
// is not what it was noted as, fails, wherever it is among the others.
TEST(EntrySync, AnEntryThatIsThereButCannotBeFlushedFails) {
  TempDir dir;
  ASSERT_TRUE(create_new_file_unflushed(dir / "file", "x"));
  ASSERT_TRUE(make_directory(dir / "folder"));
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    const char* what;
    SyncEntry entry;
  };
  const Case cases[] = {
      {"a link, not followed", {dir / "link", false}},
      {"a file noted as a folder", {dir / "file", true}},
      {"a path through a file", {dir / "file" / "below", false}},
      {"a file that cannot be flushed", {"/proc/self/status", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SyncEntry> entries(30, SyncEntry{dir / "folder", true});
    entries.insert(entries.begin() + 17, c.entry);
    EXPECT_FALSE(sync_entries(entries, 1));
    EXPECT_FALSE(sync_entries(entries, 8));
    // After a syncfs of the folder's file system the same entries still fail: /proc is another
    // file system, whose file is still flushed, and fails.
    EXPECT_FALSE(sync_entries_through_file_system(dir.path(), entries, 8));
  }
}

TEST(EntrySync, TellsTheMachinesUnwrittenFileData) {
  auto unwritten = unwritten_file_data();
  ASSERT_TRUE(unwritten) << unwritten.error().message;
  EXPECT_EQ(*unwritten % 1024, 0u);
}

}  // namespace entry_sync_test
}  // namespace corvane::platform
