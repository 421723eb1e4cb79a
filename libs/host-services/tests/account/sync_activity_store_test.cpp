/*
 * Exercises a store that keeps one activity file per sync owner in a `sync-activity` folder, named
 * by the SHA-256 of the owner's serialized text. Recording is a compare and swap: the caller
 * passes the activity it last loaded and gets Stale if the file holds something else. A lock file
 * beside the JSON file keeps writers apart, and the tests hold it from this process and from a
 * child to provoke SyncBusy. Damaged files are planted directly on disk, past the store.
 */
#include "corvane/host_services/account/sync_activity_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/base/sha256.hpp"
#include "corvane/platform/fs/private_file.hpp"
#include "corvane/platform/lock/file_lock.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::host_services {
namespace sync_activity_store_test {

using Error = SnapshotBaselineError;
constexpr const char* k_hold_variable = "CORVANE_ACTIVITY_LOCK_HOLD";

// In a child process: holds the lock file named by the variable until released.
[[maybe_unused]] const bool helper_ran = [] {
  // This runs during static initialization, before main. A process started with the variable set
  // therefore acts only as a lock holder and ends in _exit without running a test; in a normal run
  // the variable is absent and the lambda returns at once.
  const char* path = std::getenv(k_hold_variable);
  if (path == nullptr) return false;
  // Declared outside the ifs so that the lock lasts until the process ends. Held by an inner
  // variable, it would be free again before the parent reads "locked".
  std::optional<platform::FileLockGuard> held;
  if (auto lock_file = platform::open_regular_file_nofollow(path)) {
    if (auto lock = platform::try_lock_open_file(std::move(*lock_file))) held = std::move(*lock);
  }
  test_support::say_ready(held ? "locked" : "failed");
  test_support::wait_for_release();
  ::_exit(0);
}();

// Another device letter gives another owner within the same account.
SnapshotSyncOwner owner(char device = 'd') {
  return SnapshotSyncOwner{std::string(64, 'a'), std::string(32, device), "https://a.example"};
}

// For one device only the attempt number varies, so activity(10) and activity(11) are unequal
// records of the same owner.
SnapshotSyncActivity activity(std::uint64_t attempt, char device = 'd') {
  return SnapshotSyncActivity{owner(device),
                              attempt,
                              std::nullopt,
                              std::nullopt,
                              SnapshotSyncProblem{"snapshot_remote_unavailable", true},
                              1};
}

class SyncActivityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a mutable string and
    // holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-activity-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolves links in the temporary path, so the only symbolic links below it are those a test
    // makes itself.
    root_ = std::filesystem::canonical(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path folder() const { return root_ / "sync-activity"; }
  // Works out the file name without asking the store, which pins the naming rule and lets tests
  // plant a file before anything is recorded.
  std::filesystem::path file_of(const SnapshotSyncOwner& o) const {
    return folder() / (base::sha256_hex(serialize_sync_owner(o)) + ".json");
  }
  void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path root_;
};

// Two levels of result are in play: the outer one says that loading worked, the inner one is empty
// because nothing is stored. A missing folder and an empty folder give the same answer.
TEST_F(SyncActivityStoreTest, NothingRecordedLoadsAsNoneAndCreatesNothing) {
  SyncActivityStore store(root_);
  auto loaded = store.load_activity(owner());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(std::filesystem::exists(folder()));
  std::filesystem::create_directory(folder());
  EXPECT_FALSE(store.load_activity(owner())->has_value());
}

TEST_F(SyncActivityStoreTest, RecordsComparingWithWhatTheCallerLoaded) {
  SyncActivityStore store(root_);
  // Passing nullopt states that nothing is recorded yet; it does not mean "skip the comparison",
  // as the Stale below shows.
  ASSERT_TRUE(store.record_activity(std::nullopt, activity(10)).has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(file_of(owner())));
  auto lock_file = file_of(owner());
  lock_file.replace_extension("lock");
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_file));
  EXPECT_EQ(store.load_activity(owner())->value(), activity(10));

  EXPECT_EQ(store.record_activity(std::nullopt, activity(11)).error(), Error::Stale);
  EXPECT_EQ(store.record_activity(activity(9), activity(11)).error(), Error::Stale);
  ASSERT_TRUE(store.record_activity(activity(10), activity(11)).has_value());
  EXPECT_EQ(store.load_activity(owner())->value(), activity(11));

  // Another device of the same account has a file of its own.
  EXPECT_NE(file_of(owner('e')), file_of(owner()));
  // Stale on either reading: device e has nothing stored yet, and the file of device d already
  // holds attempt 11.
  EXPECT_EQ(store.record_activity(activity(10), activity(12, 'e')).error(), Error::Stale);
  ASSERT_TRUE(store.record_activity(std::nullopt, activity(12, 'e')).has_value());
  EXPECT_EQ(store.load_activity(owner())->value(), activity(11));
}

TEST_F(SyncActivityStoreTest, ABusyOwnerIsReportedAtOnce) {
  SyncActivityStore store(root_);
  // This first record leaves behind the lock file that both holders below open.
  ASSERT_TRUE(store.record_activity(std::nullopt, activity(10)).has_value());
  auto lock_file = file_of(owner());
  lock_file.replace_extension("lock");
  {
    // The inner scope ends the hold before the child starts; otherwise the child could not take
    // the lock and would report "failed".
    auto held_file = platform::open_regular_file_nofollow(lock_file);
    ASSERT_TRUE(held_file);
    auto held = platform::try_lock_open_file(std::move(*held_file));
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(store.record_activity(activity(10), activity(11)).error(), Error::SyncBusy);
    // Loading does not wait for the lock, so readers still see the last recorded activity while a
    // writer is busy.
    EXPECT_EQ(store.load_activity(owner())->value(), activity(10));
  }
  test_support::HelperChild child(k_hold_variable, lock_file.string());
  ASSERT_EQ(child.wait_ready(), "locked");
  EXPECT_EQ(store.record_activity(activity(10), activity(11)).error(), Error::SyncBusy);
  child.release();
  // Waiting for the exit matters: the child keeps its lock until the process is gone, so a record
  // made right after release() could still meet SyncBusy.
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(store.record_activity(activity(10), activity(11)).has_value());
}

TEST_F(SyncActivityStoreTest, RefusesActivitiesThatWouldNotReadBack) {
  SyncActivityStore store(root_);
  // An attempt time of zero is refused before anything is stored, so the next line can still
  // record against nullopt.
  EXPECT_EQ(store.record_activity(std::nullopt, activity(0)).error(), Error::Invalid);
  ASSERT_TRUE(store.record_activity(std::nullopt, activity(10)).has_value());
  // A report too large for the reader is refused, and what was stored stays readable.
  SnapshotSyncActivity huge = activity(11);
  SnapshotSyncReport::Conflicts conflicts{std::string(40, 'b'), {std::string(40, 'b'), "d"}, {}};
  // Each conflict takes more than 80 bytes of JSON, so 20000 of them come to over 1600000 bytes,
  // past the reader's limit of 1048576.
  for (int i = 0; i < 20000; ++i) {
    conflicts.conflicts.push_back(
        SnapshotConflict{"sources/s/candidates/" + std::to_string(i) + ".json", "/decision",
                         SnapshotConflictKind::invalid_references});
  }
  huge.report = SnapshotSyncReport{std::move(conflicts)};
  huge.problem.reset();
  EXPECT_GT(serialize_sync_activity(huge).size(), 1048576u);
  EXPECT_EQ(store.record_activity(activity(10), huge).error(), Error::Invalid);
  EXPECT_EQ(store.load_activity(owner())->value(), activity(10));
}

TEST_F(SyncActivityStoreTest, StoredFilesAreJudgedAndNeverRepaired) {
  SyncActivityStore store(root_);
  SnapshotSyncActivity zero_success = activity(10);
  zero_success.last_success_at = 0;
  write(file_of(owner()), serialize_sync_activity(zero_success));
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);
  // Recording reads the present file first and answers Invalid, not Stale, so an unreadable file
  // is left as it is and not overwritten.
  EXPECT_EQ(store.record_activity(std::nullopt, activity(11)).error(), Error::Invalid);

  // A well-formed record of device e under the file name of device d: the owner inside must match
  // the owner asked for.
  write(file_of(owner()), serialize_sync_activity(activity(10, 'e')));
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);

  const std::string text = serialize_sync_activity(activity(10));
  // Padded to exactly the reader's limit, the file still loads. The next one is one byte longer
  // than four times that limit.
  write(file_of(owner()), text + std::string(1048576 - text.size(), ' '));
  EXPECT_EQ(store.load_activity(owner())->value(), activity(10));
  write(file_of(owner()), text + std::string(4194305 - text.size(), ' '));
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);

  std::filesystem::remove(file_of(owner()));
  std::filesystem::create_directory(file_of(owner()));
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);
  std::filesystem::remove(file_of(owner()));
  // The link's target does not exist, yet the answer is Invalid and not "nothing recorded": the
  // link itself is judged, not what it points to.
  std::filesystem::create_symlink(root_ / "elsewhere", file_of(owner()));
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);
}

TEST_F(SyncActivityStoreTest, TheFolderMustBeAPlainFolder) {
  SyncActivityStore store(root_);
  write(folder(), "not a folder");
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);
  EXPECT_EQ(store.record_activity(std::nullopt, activity(10)).error(), Error::Invalid);
  std::filesystem::remove(folder());
  std::filesystem::create_directory(root_ / "real");
  std::filesystem::create_directory_symlink(root_ / "real", folder());
  EXPECT_EQ(store.load_activity(owner()).error(), Error::Invalid);
  EXPECT_EQ(store.record_activity(std::nullopt, activity(10)).error(), Error::Invalid);
  // Shows that the refused record did not write through the link into the real folder.
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "real"));
}

TEST_F(SyncActivityStoreTest, OwnersAreChecked) {
  SyncActivityStore store(root_);
  SnapshotSyncOwner bad = owner();
  // The trailing slash alone makes the origin, and so the owner, invalid.
  bad.service_origin = "https://a.example/";
  EXPECT_EQ(store.load_activity(bad).error(), Error::Invalid);
  // A missing root is an error of its own kind, unlike a missing `sync-activity` folder, which
  // loads as none.
  EXPECT_EQ(SyncActivityStore(root_ / "missing").load_activity(owner()).error(),
            Error::StorageUnavailable);
}

}  // namespace sync_activity_store_test
}  // namespace corvane::host_services
