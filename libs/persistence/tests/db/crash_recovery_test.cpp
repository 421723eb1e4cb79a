// A process that dies in the middle of a write transaction must not leave a store that refuses
// to open.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "corvane/persistence/db/schema.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::persistence {
namespace crash_recovery_test {

using test_support::scalar;

constexpr const char* crash_variable = "CORVANE_DB_TEST_CRASH";

// Runs in a second process: "<mode>:<database path>". Writes enough in one transaction for
// SQLite to spill changed pages into the file, then ends at once, leaving its journal hot.
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(crash_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const std::string mode = text.substr(0, text.find(':'));
  const std::string path = text.substr(text.find(':') + 1);
  auto connection = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  bool done =
      connection.has_value() && connection->execute_batch("PRAGMA cache_size = 1").has_value();
  if (done && mode == "write") {
    done = connection
               ->execute_batch(
                   "BEGIN IMMEDIATE;"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                   "INSERT INTO account_agents SELECT hex(randomblob(64)) FROM n;")
               .has_value();
  } else if (done && mode == "create") {
    StateSchemaScripts scripts = state_schema_scripts();
    scripts.finish = "";  // the creation is cut short before its commit
    done = create_state_schema(*connection, scripts).has_value();
  }
  corvane::test_support::say_ready(done ? "written" : "failed");
  ::_exit(0);
}();

class CrashRecoveryTest : public test_support::TempRootTest {
 protected:
  void crash_in(const std::string& mode, const std::filesystem::path& database) {
    corvane::test_support::HelperChild child(crash_variable, mode + ":" + database.string());
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait_ready(), "written");
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 0);
    ASSERT_TRUE(std::filesystem::exists(database.string() + "-journal"));
  }
  void crash_in(const std::string& mode) { crash_in(mode, database_path()); }
};

TEST_F(CrashRecoveryTest, AWriterThatDiedMidTransactionLeavesTheLastCommittedState) {
  {
    auto database = open_state_database(root_);
    ASSERT_TRUE(database.has_value());
    auto guard = (*database)->lock_connection();
    ASSERT_TRUE(guard->connection().execute_batch("INSERT INTO account_agents VALUES('kept')"));
  }
  crash_in("write");

  auto database = open_state_database(root_);
  ASSERT_TRUE(database.has_value()) << database.error();
  auto guard = (*database)->lock_connection();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(scalar(guard->connection(), "SELECT count(*) FROM account_agents"), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ / "state.sqlite3-journal"));
}

TEST_F(CrashRecoveryTest, AFirstStartThatDiedWhileCreatingTheSchemaIsFinishedByTheNext) {
  // A first start builds its database in a private folder of its own beside the final name, so
  // dying there leaves no state.sqlite3 for the next start to refuse.
  const std::filesystem::path creation = root_ / ".state-creation-killed";
  std::filesystem::create_directories(creation);
  crash_in("create", creation / "state.sqlite3");
  ASSERT_FALSE(std::filesystem::exists(database_path()));

  auto database = open_state_database(root_);
  ASSERT_TRUE(database.has_value()) << database.error();
  auto guard = (*database)->lock_connection();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(scalar(guard->connection(), "PRAGMA user_version"), 1);
  EXPECT_EQ(scalar(guard->connection(), "SELECT count(*) FROM desktop_preferences"), 1);
}

}  // namespace crash_recovery_test
}  // namespace corvane::persistence
