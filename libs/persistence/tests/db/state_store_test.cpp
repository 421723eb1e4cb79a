/*
 * Exercises the state store on a real temporary folder: what opening it creates, which layouts it
 * refuses, and who may hold its mutation lock. Tests that need contention start a second process,
 * whose start-up code sees an environment variable, takes the lock and waits to be released. The
 * journal tests write rows through a raw connection, past the store, and then ask for the lock
 * that is granted when no entry is unfinished. Lock waits are kept short where a refusal is
 * expected, and the store's own five-second wait is used where the lock is due to come free.
 */
#include "corvane/persistence/db/state_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::persistence {
namespace state_store_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* hold_lock_variable = "CORVANE_DB_TEST_HOLD_MUTATION_LOCK";

// Runs in a second process: holds the lock file named by the variable until released.
[[maybe_unused]] const bool helper_ran = [] {
  // This initialiser runs before main, so a process with the variable set ends at the _exit below
  // and never starts a test. Without the variable it returns false and the tests run as usual.
  const char* path = std::getenv(hold_lock_variable);
  if (path == nullptr) return false;
  auto guard = platform::acquire_file_lock(path, 5s);
  // The parent waits for this word. A failed lock is reported too, so the parent's comparison
  // fails with a reason instead of waiting for a child that has nothing to hold.
  corvane::test_support::say_ready(guard.has_value() ? "locked" : "failed");
  if (guard.has_value()) corvane::test_support::wait_for_release();
  ::_exit(0);
}();

class StateStoreTest : public test_support::TempRootTest {
 protected:
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a store.
  StateStore open_store() {
    auto store = StateStore::open(root_, platform::create_process_host());
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::move(*store);
  }

  // Takes whole SQL statements and runs them past the store, so a test can set up journal states
  // without carrying out the mutations. The store must be open already, since opening it creates
  // the tables.
  void journal(std::string_view rows) {
    auto connection = raw_connection();
    ASSERT_TRUE(connection.execute_batch(rows).has_value());
  }
};

TEST_F(StateStoreTest, OpeningCreatesOnlyTheDatabaseAndDerivesThePaths) {
  StateStore store = open_store();
  EXPECT_TRUE(std::filesystem::exists(root_ / "state.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "content"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "versions.git"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "mutation.lock"));
  EXPECT_EQ(store.content_root(), root_ / "content");
  EXPECT_EQ(store.versions_repository(), root_ / "versions.git");
  EXPECT_EQ(store.lock_path(), root_ / "mutation.lock");
  EXPECT_EQ(store.lock_wait(), 5s);
  EXPECT_EQ(store.removals_path("op-1"), root_ / "content" / ".removals" / "op-1");
  // No agent set exists until with_active_agents is called, which differs from having an empty
  // one.
  EXPECT_FALSE(store.active_agents().has_value());
}

// The library's copies keep no permission bits but the owner's execute bit, and agents reach them
// through links: the data folder is what keeps a private file of the user's private.
TEST_F(StateStoreTest, TheDataFolderIsTheOwnersAloneWhetherNewOrMadeBefore) {
  // 0: no folder yet, the store makes it.
  for (const unsigned before : {0u, 0755u, 0750u, 0711u, 0700u}) {
    SCOPED_TRACE(before);
    std::filesystem::remove_all(root_);
    // A mode of 0 skips this step, so the store meets a missing folder. The other modes are set
    // with chmod because create_directories is subject to the umask.
    if (before != 0) {
      std::filesystem::create_directories(root_);
      ASSERT_EQ(::chmod(root_.c_str(), before), 0);
    }
    { StateStore store = open_store(); }
    struct stat status{};
    ASSERT_EQ(::stat(root_.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits, so a folder that
    // began as 0755 must now read exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
  // Reached through a link (the user's choice of place), the folder it leads to is the one kept
  // private; the link is left as it is.
  const auto real = root_.parent_path() / (root_.filename().string() + "-real");
  // The name has to be free before a link can be made there.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(real);
  ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(real, root_);
  { StateStore store = open_store(); }
  struct stat status{};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_symlink(root_));
  // remove deletes the link alone. The real folder lies beside root_ and not inside it, so it
  // needs its own removal.
  std::filesystem::remove(root_);
  std::filesystem::remove_all(real);
}

TEST_F(StateStoreTest, CopiesShareTheDatabaseButKeepTheirOwnAgentSets) {
  StateStore store = open_store();
  store.with_active_agents({"codex", "claude"});
  StateStore copy = store;
  // The copy already carries the first set, so this shows that replacing it does not reach back
  // into the original.
  copy.with_active_agents({"opencode"});
  EXPECT_EQ(store.active_agents(), (std::set<std::string>{"claude", "codex"}));
  EXPECT_EQ(copy.active_agents(), (std::set<std::string>{"opencode"}));
  // Comparing addresses proves one shared database object, not two connections to the same file.
  EXPECT_EQ(&store.database(), &copy.database());
}

TEST_F(StateStoreTest, OpeningErrorsPassThroughUnchanged) {
  std::filesystem::create_directories(root_);
  {
    // The file is made without the store, with a version it does not accept. The inner scope
    // closes the connection before the store opens the file.
    auto connection = Connection::open(root_ / "state.sqlite3", 0x2 | 0x4);
    ASSERT_TRUE(connection->execute_batch("CREATE TABLE t(x); PRAGMA user_version = 7;"));
  }
  auto store = StateStore::open(root_, platform::create_process_host());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), StateStoreError::unsupported_schema_version(7));
}

TEST_F(StateStoreTest, AStoreWhosePartsAreLinksIsRefusedAndNothingIsWrittenWhereTheyPoint) {
  const std::filesystem::path elsewhere = root_ / "elsewhere";
  const std::filesystem::path store_root = root_ / "store";
  for (const char* part : {"versions.git", "mutation.lock", "content", "agent-originals",
                           "state.sqlite3", "state.sqlite3-journal"}) {
    SCOPED_TRACE(part);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::remove_all(store_root);
    // Both folders are rebuilt for each part, so the link under test is the only entry in the
    // store. Its target does not exist: following the link to create something would leave a trace
    // in elsewhere, which must stay empty.
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(store_root);
    std::filesystem::create_symlink(elsewhere / part, store_root / part);
    auto store = StateStore::open(store_root, platform::create_process_host());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(),
              StateStoreError::filesystem((store_root / part).string() + " is a link"));
    // The lookup names the link itself, not its target, matching the path in the error.
    EXPECT_EQ(linked_store_part(store_root), store_root / part);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // The database is not made either: the data folder stays as the user left it.
    if (std::string_view(part) != "state.sqlite3") {
      EXPECT_FALSE(std::filesystem::exists(store_root / "state.sqlite3"));
    }
  }
  // A root that is itself a link to the real folder is the user's choice of place, and fine.
  std::filesystem::remove_all(store_root);
  std::filesystem::create_directories(elsewhere / "real");
  std::filesystem::create_symlink(elsewhere / "real", store_root);
  EXPECT_EQ(linked_store_part(store_root), std::nullopt);
  EXPECT_TRUE(StateStore::open(store_root, platform::create_process_host()).has_value());
}

TEST_F(StateStoreTest, AMutationLockThatIsALinkIsNotFollowed) {
  StateStore store = open_store();
  const std::filesystem::path elsewhere = root_ / "elsewhere.lock";
  // The link is made after opening, so the check made at opening cannot catch it and taking the
  // lock must refuse it by itself. The target is missing, so a followed link would show as a new
  // file.
  std::filesystem::create_symlink(elsewhere, store.lock_path());
  auto guard = store.acquire_mutation_lock();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind(), StateStoreError::Kind::filesystem);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(StateStoreTest, TheFirstLockCreatesAnEmptyLockFileThatOutlivesIt) {
  StateStore store = open_store();
  {
    auto guard = store.acquire_mutation_lock();
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_TRUE(std::filesystem::exists(store.lock_path()));
  }
  // The guard is gone here, yet the file stays: releasing the lock does not delete it.
  EXPECT_TRUE(std::filesystem::is_regular_file(store.lock_path()));
  EXPECT_EQ(std::filesystem::file_size(store.lock_path()), 0u);
}

TEST_F(StateStoreTest, TheLockIsNotReentrant) {
  StateStore store = open_store();
  auto held = store.acquire_mutation_lock();
  ASSERT_TRUE(held.has_value());
  // The first guard is still alive, so a second request from the same process times out after 100
  // ms with the same text another process would get.
  auto again = acquire_file_lock(store.lock_path(), 100ms);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "another process is changing managed state");
}

TEST_F(StateStoreTest, ADirectoryNamedLikeTheLockFileIsAFilesystemError) {
  StateStore store = open_store();
  std::filesystem::create_directory(store.lock_path());
  auto guard = store.acquire_mutation_lock();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind(), StateStoreError::Kind::filesystem);
  EXPECT_EQ(guard.error().text(), "state filesystem failed: Is a directory (os error 21)");
}

TEST_F(StateStoreTest, ALockHeldByAnotherProcessBlocksUntilItIsReleased) {
  StateStore store = open_store();
  corvane::test_support::HelperChild child(hold_lock_variable, store.lock_path().string());
  ASSERT_TRUE(child.started());
  // Waiting for the child's word ensures that the lock is held before the first attempt below.
  ASSERT_EQ(child.wait_ready(), "locked");

  auto refused = acquire_file_lock(store.lock_path(), 200ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), StateStoreError::busy());

  std::atomic<bool> acquired{false};
  // A plain time point is enough: the thread writes it before it ends and it is read after join.
  Clock::time_point acquired_at;
  std::thread waiter([&] {
    auto guard = store.acquire_mutation_lock();
    acquired_at = Clock::now();
    acquired = guard.has_value();
  });
  // Gives the waiter time to start and block, so the release happens while it is polling.
  std::this_thread::sleep_for(300ms);
  const auto released_at = Clock::now();
  child.release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  // Polling every 50 ms: well within a second of the release, far before the 5 s deadline.
  EXPECT_LT(acquired_at - released_at, 1s);
  EXPECT_EQ(child.wait_exit(5s), 0);
}

TEST_F(StateStoreTest, AnImportLockIgnoresFinishedEntries) {
  StateStore store = open_store();
  // Three ways of being finished: completed, rolled back, and an ingest that is committed.
  journal(
      "INSERT INTO mutations VALUES('m1', 'sync_skill', 'completed', '{}');"
      "INSERT INTO mutations VALUES('m2', 'ingest', 'committed', '{}');"
      "INSERT INTO mutations VALUES('m3', 'remove_skill', 'rolled_back', '{}');");
  auto guard = lock_without_unfinished_mutations(store);
  ASSERT_TRUE(guard.has_value()) << guard.error();
  EXPECT_TRUE(guard->held());
}

TEST_F(StateStoreTest, AnImportLockIsRefusedWhileEntriesAwaitRecoveryAndLeftFree) {
  StateStore store = open_store();
  journal(
      "INSERT INTO mutations VALUES('m1', 'ingest', 'prepared', '{}');"
      "INSERT INTO mutations VALUES('m2', 'set_skill_applications', 'committed', '{}');"
      "INSERT INTO mutations VALUES('m3', 'sync_skill', 'completed', '{}');");
  auto guard = lock_without_unfinished_mutations(store);
  ASSERT_FALSE(guard.has_value());
  // The count is m1, still prepared, plus m2: committed is not the end for set_skill_applications,
  // though it is for an ingest. m3 is completed and not counted.
  EXPECT_EQ(guard.error(), StateStoreError::incomplete_mutations(2));
  EXPECT_EQ(guard.error().text(), "managed storage has 2 incomplete mutation(s)");
  // With no time to wait, success shows that the refusal let go of the lock.
  auto free = acquire_file_lock(store.lock_path(), 0s);
  EXPECT_TRUE(free.has_value());
}

TEST(Utf8PathTextTest, GivesTheTextOfAUtf8PathOnly) {
  EXPECT_EQ(utf8_path_text("/home/ünïcode/skills"), "/home/ünïcode/skills");
  // These three bytes have the form of a UTF-8 sequence but encode a surrogate, which UTF-8
  // forbids.
  auto invalid = utf8_path_text(std::filesystem::path("/home/\xed\xa0\x80/skills"));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "path is not valid UTF-8");
}

}  // namespace state_store_test
}  // namespace corvane::persistence
