#include "corvane/persistence/snapshot/snapshot_state_port.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "capture_fixture.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/platform/lock/file_lock.hpp"

namespace corvane::persistence {
namespace snapshot_state_port_test {

using Kind = SnapshotCaptureError::Kind;

class SnapshotStatePortTest : public test_support::CaptureStoreTest {
 protected:
  // A write through the store, as another user of the database makes one.
  StoreResult<std::size_t> write_through_store() {
    return with_immediate_transaction<StateStoreFamily>(
        store().database(), [](Connection& connection) {
          return store_result(connection.execute(
              "UPDATE desktop_preferences SET revision = revision + 1 WHERE id = 1"));
        });
  }

  bool in_transaction() {
    auto guard = store().lock_connection();
    EXPECT_TRUE(guard.has_value());
    return guard && !guard->connection().is_autocommit();
  }
};

TEST_F(SnapshotStatePortTest, AnExporterThatTakesItsTimeStallsNoOtherUserOfTheStore) {
  build_library();
  bool wrote_meanwhile = false;
  bool managed_change_could_start = false;
  // The export waits until another thread has written through the store and taken
  // mutation.lock, as a managed change would; had the capture kept either lock, the other
  // thread would wait for the export and the export for it.
  // The other thread's future outlives the export, so that a stalled thread is waited for only
  // after the capture has let go of whatever it held.
  std::future<std::pair<bool, bool>> other;
  exporter_.during_export = [&] {
    other = std::async(std::launch::async, [&] {
      const bool wrote = write_through_store().has_value();
      auto lock = platform::try_acquire_file_lock(store().lock_path());
      return std::pair{wrote, lock.has_value() && lock->has_value()};
    });
    if (other.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
      std::tie(wrote_meanwhile, managed_change_could_start) = other.get();
    }
  };
  StoreSnapshotStatePort port(store());
  auto captured = port.capture_local_snapshot(exporter_);
  ASSERT_TRUE(captured.has_value()) << captured.error().code();
  EXPECT_EQ(exporter_.calls.size(), 1u);
  EXPECT_TRUE(wrote_meanwhile);
  EXPECT_TRUE(managed_change_could_start);
}

TEST_F(SnapshotStatePortTest, UnfinishedMutationsRefuseTheCaptureAndTheRootsBeforeReading) {
  build_library();
  run("INSERT INTO mutations VALUES('import-1', 'import_account_snapshot', 'committed', '{}')");
  StoreSnapshotStatePort port(store());
  auto captured = port.capture_local_snapshot(exporter_);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "state_incomplete");
  EXPECT_TRUE(exporter_.calls.empty());
  auto roots = port.collect_backup_roots();
  ASSERT_FALSE(roots.has_value());
  EXPECT_EQ(roots.error().kind, Kind::RecoveryRequired);
}

TEST_F(SnapshotStatePortTest, AFailedCaptureLeavesNoTransactionAndNoLockBehind) {
  build_library();
  const std::string cases[] = {
      // Fails while reading the rows.
      "UPDATE subagents SET description = X'00'",
      // Fails in the checks, after the reading.
      "UPDATE centers SET artifact_hash = 'v2-" + std::string(64, 'a') + "'",
  };
  for (const std::string& change : cases) {
    run(change);
    auto captured = capture();
    ASSERT_FALSE(captured.has_value()) << change;
    EXPECT_FALSE(in_transaction()) << change;
    EXPECT_TRUE(write_through_store().has_value()) << change;
    auto lock = platform::try_acquire_file_lock(store().lock_path());
    EXPECT_TRUE(lock.has_value() && lock->has_value()) << change;
  }
}

}  // namespace snapshot_state_port_test
}  // namespace corvane::persistence
