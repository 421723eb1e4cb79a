#include "corvane/persistence/journal/unfinished_mutations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class UnfinishedMutations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE mutations (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
                           "state TEXT NOT NULL, payload TEXT NOT NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    checks_.leftovers.agent_original_exists =
        [this](const json::Value&) -> base::MessageResult<bool> { return original_exists_; };
  }
  void TearDown() override { sqlite3_close(db_); }

  void add(const std::string& id, const std::string& kind, const std::string& state,
           const std::string& payload) {
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_, "INSERT INTO mutations VALUES (?1, ?2, ?3, ?4)", -1, &raw, nullptr),
        SQLITE_OK);
    for (int i = 0; const std::string* text : {&id, &kind, &state, &payload}) {
      sqlite3_bind_text(raw, ++i, text->c_str(), -1, SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(raw), SQLITE_DONE);
    sqlite3_finalize(raw);
  }

  std::vector<std::string> unfinished_ids() {
    auto rows = read_unfinished_mutation_rows(db_);
    EXPECT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& row : keep_unfinished_mutations(*rows, checks_)) ids.push_back(row.id);
    return ids;
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).native(); }

  TempDir dir_;
  sqlite3* db_ = nullptr;
  bool original_exists_ = false;
  CleanupChecks checks_;
};

TEST_F(UnfinishedMutations, EmptyJournalListsNothing) {
  EXPECT_TRUE(unfinished_ids().empty());
  EXPECT_TRUE(list_lifecycle_mutations(db_)->empty());
}

TEST_F(UnfinishedMutations, StatesAndKindsDecideWhatIsListed) {
  // A sync's own test answers for its completed rows; this one finds nothing left.
  checks_.by_kind.emplace("sync_skill",
                          [](std::string_view) -> base::MessageResult<bool> { return false; });
  add("01", "ingest", "prepared", "{}");
  add("02", "ingest", "committed", "{}");
  add("03", "remove_skill", "committed", "{}");
  add("04", "remove_skill", "completed", "{}");
  add("05", "enable_skill", "completed", "{}");
  add("06", "sync_skill", "rolled_back", "{}");
  add("07", "sync_skill", "prepared", "not json");
  add("08", "sync_skill", "completed", "{\"entries\":[]}");
  add("09", "remove_managed", "prepared", "{}");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"01", "03", "07", "09"}));

  auto lifecycle = list_lifecycle_mutations(db_);
  ASSERT_TRUE(lifecycle);
  std::vector<std::string> ids;
  for (const auto& row : *lifecycle) ids.push_back(row.id);
  // A completed sync is handed to the lifecycle even with nothing left; a completed removal not.
  EXPECT_EQ(ids, (std::vector<std::string>{"03", "07", "08"}));
  EXPECT_EQ((*lifecycle)[2].payload, "{\"entries\":[]}");
}

TEST_F(UnfinishedMutations, PendingRowsAreTheUnfinishedOnesNotYetCompleted) {
  add("01", "ingest", "prepared", "p1");
  add("02", "ingest", "committed", "p2");
  add("03", "sync_skill", "completed", "p3");
  add("04", "set_skill_applications", "committed", "p4");
  add("05", "remove_managed", "completed", "p5");
  add("06", "configure_subagents", "rolled_back", "p6");
  add("07", "restore_agent_original", "prepared", "p7");
  auto rows = read_pending_mutation_rows(db_);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<JournalRow>{{"01", "ingest", "prepared", "p1"},
                                            {"04", "set_skill_applications", "committed", "p4"},
                                            {"07", "restore_agent_original", "prepared", "p7"}}));
}

TEST(PendingMutationRows, TheConnectionsKeptStatementReadsWhatTheRawOneReads) {
  TempDir dir;
  auto connection =
      Connection::open(dir.path() / "state.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  ASSERT_TRUE(connection
                  ->execute_batch("CREATE TABLE mutations (id TEXT PRIMARY KEY, kind TEXT NOT "
                                  "NULL, state TEXT NOT NULL, payload TEXT NOT NULL);"
                                  "INSERT INTO mutations VALUES ('01', 'ingest', 'prepared', 'p1'),"
                                  "('02', 'sync_skill', 'completed', 'p2'),"
                                  "('03', 'set_skill_applications', 'committed', 'p3');")
                  .has_value());
  const auto raw = read_pending_mutation_rows(connection->handle());
  ASSERT_TRUE(raw);
  // Asked again, the kept statement starts from the first row with nothing left bound.
  for (int round = 0; round < 2; ++round) {
    const auto kept = read_pending_mutation_rows(*connection);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, *raw);
  }
  EXPECT_EQ(raw->size(), 2u);
  ASSERT_TRUE(connection->execute_batch("ALTER TABLE mutations RENAME TO old;").has_value());
  EXPECT_FALSE(read_pending_mutation_rows(*connection));
}

TEST_F(UnfinishedMutations, ACompletedRowWhoseKindHasNoTestStaysListed) {
  add("d", "set_skill_applications", "completed", "{\"targets\":[]}");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(
      has_cleanup_leftovers({"d", "set_skill_applications", "completed", "{}"}, checks_).error(),
      "no leftover check for set_skill_applications");
}

TEST_F(UnfinishedMutations, RestoresAskWhetherTheOriginalIsStillSaved) {
  add("r", "restore_agent_original", "completed",
      fmt::format("{{\"staging_root\":\"{}\",\"managed_backup\":null,\"original\":{{}}}}",
                  path("none")));
  EXPECT_TRUE(unfinished_ids().empty());
  original_exists_ = true;
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"r"}));
}

TEST_F(UnfinishedMutations, RestoresStayWhileTheirBackupOrStagingIsLeftOrTheirPayloadIsBroken) {
  write_file(path("backup"), "x");
  write_file(path("staging/file"), "x");
  add("a", "restore_agent_original", "completed",
      fmt::format("{{\"staging_root\":\"{}\",\"managed_backup\":{{\"backup\":\"{}\"}}}}",
                  path("none"), path("backup")));
  add("b", "restore_agent_original", "completed",
      fmt::format("{{\"staging_root\":\"{}\",\"managed_backup\":null}}", path("staging")));
  add("c", "restore_agent_original", "completed", "[]");
  add("d", "restore_agent_original", "completed", "{\"managed_backup\":null}");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Without a way to look for the saved original the answer is unknown, so the row stays.
  add("e", "restore_agent_original", "completed",
      fmt::format("{{\"staging_root\":\"{}\"}}", path("none")));
  checks_.leftovers = {};
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

}  // namespace
}  // namespace corvane::persistence
