#include "corvane/persistence/artifacts/unflushed_writes.hpp"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/platform/fs/directory_walk.hpp"

#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif

namespace corvane::persistence {
namespace unflushed_writes_test {

namespace fs = std::filesystem;
using testing::sample_bundle;
using testing::TempDir;

// What cachestat(2) tells of a file's pages in memory.
struct PageCacheState {
  std::uint64_t cached = 0;
  std::uint64_t dirty = 0;
  std::uint64_t writeback = 0;
  std::uint64_t evicted = 0;
  std::uint64_t recently_evicted = 0;
};

// What cachestat(2) tells of the pages of `path`, or nothing where the file cannot be opened or
// the kernel has no cachestat (before Linux 6.5, or refused by a sandbox). The call stays here:
// only these tests ask the kernel about a file's pages.
std::optional<PageCacheState> page_state(const fs::path& path) {
  auto fd = platform::open_for_reading(path);
  if (!fd) return std::nullopt;
  struct {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // to the end of the file
  } range;
  PageCacheState state;
  if (::syscall(__NR_cachestat, fd->get(), &range, &state, 0) != 0) return std::nullopt;
  return state;
}

// Whether `folder` is on a file system whose pages a flush writes to a disk (not tmpfs or
// ramfs, whose pages stay in memory whatever is flushed).
bool on_a_disk(const fs::path& folder) {
  struct statfs facts {};
  if (::statfs(folder.c_str(), &facts) != 0) return false;
  return facts.f_type != TMPFS_MAGIC && facts.f_type != RAMFS_MAGIC;
}

// A skill whose files differ with `seed`, big enough to span several pages.
ContentBundle bundle_of(int seed) {
  ContentBundle bundle = sample_bundle();
  bundle.name = "skill-" + std::to_string(seed);
  bundle.files.push_back(
      {"docs/deep/large.txt", std::string(40000, static_cast<char>('a' + seed)), false});
  return bundle;
}

std::vector<fs::path> files_of(const fs::path& artifact, const ContentBundle& bundle) {
  std::vector<fs::path> files;
  for (const auto& file : bundle.files) files.push_back(artifact / file.path);
  return files;
}

bool contains(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

class UnflushedWritesTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "content"; }

  // Every page of `files` is on the disk, where the kernel can tell.
  void expect_written(const std::vector<fs::path>& files) {
    if (!can_see_pages_) return;
    for (const fs::path& file : files) {
      auto pages = page_state(file);
      ASSERT_TRUE(pages.has_value()) << file;
      EXPECT_EQ(pages->dirty + pages->writeback, 0u) << file;
    }
  }

  // Where the kernel cannot tell a file's pages, or the temporary folder is in memory, the test
  // checks the record only and says so.
  void skip_unless_pages_seen() {
    if (!can_see_pages_) {
      GTEST_SKIP() << "no cachestat, or a temporary folder in memory: no page was checked";
    }
  }

  TempDir dir_;
  ContentRootArtifactStore store_{root(), [](std::string_view) { return false; }};
  const bool can_see_pages_ = page_state("/proc/self/exe").has_value() && on_a_disk(dir_.path());
};

TEST_F(UnflushedWritesTest, StagingNotesEveryFileAndFolderItWroteAndTheFlushWritesThemOut) {
  std::vector<StagedArtifact> staged;
  std::vector<fs::path> staged_files;
  for (int seed = 0; seed < 3; ++seed) {
    auto one = store_.stage_artifact_unflushed("op" + std::to_string(seed), bundle_of(seed));
    ASSERT_TRUE(one) << one.error().message();
    for (const fs::path& file : files_of(one->staged_path, bundle_of(seed))) {
      staged_files.push_back(file);
    }
    staged.push_back(*one);
  }

  const WrittenEntries noted = store_.unflushed_writes();
  for (const fs::path& file : staged_files) EXPECT_TRUE(contains(noted.files, file)) << file;
  EXPECT_EQ(noted.files.size(), staged_files.size() + 3);  // and each staging's modes.json
  EXPECT_TRUE(contains(noted.files, root() / ".file-modes/.staging/op1/modes.json"));
  // The new folders, and those that hold the first of them: the content root is made by the
  // first staging, and its own folder holds its name.
  for (const fs::path& folder :
       {dir_.path(), root(), root() / ".staging", root() / ".staging/op0",
        root() / ".staging/op0/docs", root() / ".staging/op0/docs/deep",
        root() / ".staging/op0/scripts", root() / ".file-modes", root() / ".file-modes/.staging",
        root() / ".file-modes/.staging/op2"}) {
    EXPECT_TRUE(noted.folders.contains(folder)) << folder;
  }
  EXPECT_GT(noted.bytes, 3u * 40000);

  ASSERT_TRUE(store_.flush_artifact_writes());
  EXPECT_TRUE(store_.unflushed_writes().empty());
  expect_written(staged_files);

  // Publishing renames: only the folders that lost or received a name are left to flush.
  for (const StagedArtifact& artifact : staged) {
    ASSERT_TRUE(store_.publish_staged_artifact_unflushed(artifact));
  }
  const WrittenEntries published = store_.unflushed_writes();
  EXPECT_TRUE(published.files.empty());
  EXPECT_EQ(published.folders,
            (std::set<fs::path>{root(), root() / ".staging", root() / "sha256",
                                root() / ".file-modes", root() / ".file-modes/.staging"}));
  ASSERT_TRUE(store_.flush_artifact_writes());
  EXPECT_TRUE(store_.unflushed_writes().empty());
  skip_unless_pages_seen();
}

TEST_F(UnflushedWritesTest, WhatIsPublishedBeforeTheFlushIsFlushedWhereItNowIs) {
  const ContentBundle bundle = bundle_of(4);
  auto staged = store_.stage_artifact_unflushed("op", bundle);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(store_.publish_staged_artifact_unflushed(*staged));

  const WrittenEntries noted = store_.unflushed_writes();
  const std::vector<fs::path> published = files_of(staged->final_path, bundle);
  for (const fs::path& file : published) EXPECT_TRUE(contains(noted.files, file)) << file;
  EXPECT_TRUE(contains(noted.files, root() / ".file-modes" / staged->artifact_hash / "modes.json"));
  EXPECT_TRUE(noted.folders.contains(staged->final_path / "docs/deep"));
  EXPECT_FALSE(noted.folders.contains(staged->staged_path));

  ASSERT_TRUE(store_.flush_artifact_writes());
  EXPECT_TRUE(store_.unflushed_writes().empty());
  expect_written(published);
  skip_unless_pages_seen();
}

TEST_F(UnflushedWritesTest, WhatARollBackRemovedDoesNotFailTheFlush) {
  auto kept = store_.stage_artifact_unflushed("kept", bundle_of(1));
  auto discarded = store_.stage_artifact_unflushed("gone", bundle_of(2));
  auto released = store_.stage_artifact_unflushed("released", bundle_of(3));
  ASSERT_TRUE(kept && discarded && released);
  ASSERT_TRUE(store_.publish_staged_artifact_unflushed(*released));
  ASSERT_TRUE(store_.discard_staged_artifact(*discarded));
  ASSERT_TRUE(store_.release_staged_artifact(*released));
  ASSERT_FALSE(fs::exists(released->final_path));

  ASSERT_TRUE(store_.flush_artifact_writes());
  EXPECT_TRUE(store_.unflushed_writes().empty());
  expect_written(files_of(kept->staged_path, bundle_of(1)));
}

// An entry that is there but cannot be flushed fails the flush, whatever the entries around it;
// the record keeps what the flush took, and the next flush tries again.
TEST_F(UnflushedWritesTest, AnEntryThatIsThereButCannotBeFlushedFailsTheFlush) {
  struct Case {
    const char* what;
    const char* entry;  // below the staging
    bool folder;
  };
  const Case cases[] = {
      {"a link in place of a file", "SKILL.md", false},
      {"a file in place of a folder", "docs/deep", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto staged = store_.stage_artifact_unflushed("op" + std::to_string(round++), bundle_of(5));
    ASSERT_TRUE(staged);
    const fs::path entry = staged->staged_path / c.entry;
    ASSERT_TRUE(platform::remove_tree(entry));
    if (c.folder) {
      ASSERT_TRUE(platform::create_new_file(entry, "not a folder"));
    } else {
      fs::create_symlink(dir_.path() / "elsewhere", entry);
    }
    const std::size_t noted = store_.unflushed_writes().files.size();

    auto flushed = store_.flush_artifact_writes();
    ASSERT_FALSE(flushed);
    EXPECT_NE(flushed.error().get_if<LibraryError::Io>(), nullptr) << flushed.error().message();
    EXPECT_EQ(store_.unflushed_writes().files.size(), noted);
    EXPECT_FALSE(store_.flush_artifact_writes());

    // Once the entry is gone for good, what is left flushes.
    ASSERT_TRUE(platform::remove_tree(entry));
    EXPECT_TRUE(store_.flush_artifact_writes());
    EXPECT_TRUE(store_.unflushed_writes().empty());
  }
}

TEST_F(UnflushedWritesTest, StagingsOnSeveralThreadsNoteEveryWrite) {
  // The first makes the folders they share, as the import does.
  ASSERT_TRUE(store_.stage_artifact_unflushed("first", bundle_of(0)));
  constexpr int k_threads = 4;
  constexpr int k_each = 5;
  std::vector<char> succeeded(k_threads * k_each);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < k_each; ++i) {
          const int n = t * k_each + i;
          succeeded[n] =
              store_.stage_artifact_unflushed("op" + std::to_string(n), bundle_of(n % 20))
                  .has_value();
        }
      });
    }
  }
  EXPECT_EQ(std::count(succeeded.begin(), succeeded.end(), 1), k_threads * k_each);
  const WrittenEntries noted = store_.unflushed_writes();
  EXPECT_EQ(noted.files.size(), (1u + k_threads * k_each) * (bundle_of(0).files.size() + 1));
  for (int n = 0; n < k_threads * k_each; ++n) {
    EXPECT_TRUE(noted.folders.contains(root() / ".staging" / ("op" + std::to_string(n))));
  }
  ASSERT_TRUE(store_.flush_artifact_writes());
  EXPECT_TRUE(store_.unflushed_writes().empty());
}

// Whether each entry is flushed or one syncfs does it for them, success means every noted file is
// written, and an entry that cannot be flushed still fails.
TEST_F(UnflushedWritesTest, WithOrWithoutOneSyncOfTheFileSystemTheFlushMeansTheSame) {
  int round = 0;
  for (WholeSync whole : {WholeSync::never, WholeSync::always}) {
    SCOPED_TRACE(whole == WholeSync::always ? "one syncfs" : "each entry");
    UnflushedWrites writes;
    std::vector<fs::path> files;
    for (int seed = 0; seed < 8; ++seed) {
      const ContentBundle bundle = bundle_of(seed);
      auto staged =
          stage_artifact_unflushed(root(), "op" + std::to_string(round++), bundle, &writes);
      ASSERT_TRUE(staged);
      for (const fs::path& file : files_of(staged->staged_path, bundle)) files.push_back(file);
    }
    WrittenEntries written = writes.take();
    ASSERT_GT(written.files.size() + written.folders.size(), 32u);
    ASSERT_TRUE(flush_written_entries(root(), written, whole));
    expect_written(files);

    const fs::path link = written.files.front();
    ASSERT_TRUE(platform::remove_tree(link));
    fs::create_symlink(root(), link);
    EXPECT_FALSE(flush_written_entries(root(), written, whole));
  }
  skip_unless_pages_seen();
}

TEST(UnflushedWrites, OneSyncOfTheFileSystemPaysOnlyForManyEntriesWithLittleElseUnwritten) {
  WrittenEntries many;
  for (int i = 0; i < 40; ++i) many.files.push_back("/x/" + std::to_string(i));
  many.bytes = 1u << 20;
  WrittenEntries few;
  few.folders = {"/x", "/y", "/z"};
  // The content an import of 1,000 skills stages: 11,000 files and 5,005 folders, whose pages
  // alone leave about 144 MB unwritten.
  WrittenEntries library;
  for (int i = 0; i < 11000; ++i) library.files.push_back("/c/" + std::to_string(i));
  for (int i = 0; i < 5005; ++i) library.folders.insert("/d/" + std::to_string(i));
  library.bytes = 78'724'210;
  struct Case {
    const WrittenEntries* written;
    std::uint64_t unwritten;
    bool pays;
  };
  const Case cases[] = {
      {&many, 1u << 20, true},
      {&many, 3u << 20, true},
      {&many, 400u << 20, false},
      {&few, 0, false},
      {&library, 144u << 20, true},
      {&library, 165u << 20, true},  // beside 20 MB of another program's
      {&library, 3000u << 20, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_sync_pays(*c.written, c.unwritten), c.pays) << c.unwritten;
  }
}

}  // namespace unflushed_writes_test
}  // namespace corvane::persistence
