#include "corvane/persistence/journal/unfinished_mutations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::persistence {
namespace unfinished_mutations_test {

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

// A journal keeps every finished row: a listing looks at a finished row's leftovers until it
// is found clean, and never again after that, however many listings follow. It answers what
// the listing of the whole journal answers at every step, and a rowid given again to another
// entry is looked at afresh.
TEST(UnsettledMutationRows, AFinishedRowFoundCleanIsNotLookedAtAgain) {
  TempDir dir;
  auto connection =
      Connection::open(dir.path() / "state.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  ASSERT_TRUE(connection
                  ->execute_batch("CREATE TABLE mutations (id TEXT PRIMARY KEY, kind TEXT NOT "
                                  "NULL, state TEXT NOT NULL, payload TEXT NOT NULL);")
                  .has_value());
  // A sync's payload says whether it left something behind; each look is counted by id.
  std::map<std::string, int> looks;
  CleanupChecks checks;
  checks.by_kind.emplace("sync_skill", [&](std::string_view payload) -> base::MessageResult<bool> {
    looks[std::string(payload.substr(0, payload.find(':')))] += 1;
    return payload.ends_with(":left");
  });
  auto run = [&](const std::string& sql) { ASSERT_TRUE(connection->execute_batch(sql).has_value()); };
  SettledRows settled;
  auto listed = [&]() {
    std::vector<std::int64_t> rowids;
    auto rows = read_unsettled_mutation_rows(*connection, settled, rowids);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    std::vector<std::string> ids;
    for (const auto& row : keep_unsettled_mutations(*rows, rowids, checks, settled)) {
      ids.push_back(row.id);
    }
    // The same as the listing of the whole journal, which keeps nothing from one to the next.
    auto whole = read_unfinished_mutation_rows(connection->handle());
    EXPECT_TRUE(whole);
    std::map<std::string, int> kept_looks = looks;
    std::vector<std::string> expected;
    for (const auto& row : keep_unfinished_mutations(*whole, checks)) expected.push_back(row.id);
    looks = kept_looks;
    EXPECT_EQ(ids, expected);
    return ids;
  };

  run("INSERT INTO mutations VALUES ('01', 'sync_skill', 'completed', '01:clean'),"
      "('02', 'sync_skill', 'completed', '02:left'),"
      "('03', 'sync_skill', 'committed', '03:clean'),"
      "('04', 'ingest', 'prepared', 'x'), ('05', 'remove_skill', 'completed', 'x');");
  EXPECT_EQ(listed(), (std::vector<std::string>{"02", "03", "04"}));
  EXPECT_EQ(looks, (std::map<std::string, int>{{"01", 1}, {"02", 1}}));

  // Listed again: the clean row is not looked at, the one with leftovers is.
  looks.clear();
  EXPECT_EQ(listed(), (std::vector<std::string>{"02", "03", "04"}));
  EXPECT_EQ(looks, (std::map<std::string, int>{{"02", 1}}));

  // The pending sync finishes clean, the leftovers go, a new sync finishes with leftovers.
  looks.clear();
  run("UPDATE mutations SET state = 'completed' WHERE id = '03';"
      "UPDATE mutations SET payload = '02:clean' WHERE id = '02';"
      "INSERT INTO mutations VALUES ('06', 'sync_skill', 'completed', '06:left');");
  EXPECT_EQ(listed(), (std::vector<std::string>{"04", "06"}));
  EXPECT_EQ(looks, (std::map<std::string, int>{{"02", 1}, {"03", 1}, {"06", 1}}));
  looks.clear();
  EXPECT_EQ(listed(), (std::vector<std::string>{"04", "06"}));
  EXPECT_EQ(looks, (std::map<std::string, int>{{"06", 1}}));

  // The last row, found clean, removed and its rowid given to another entry: that one is
  // looked at.
  run("UPDATE mutations SET payload = '06:clean' WHERE id = '06';");
  EXPECT_EQ(listed(), (std::vector<std::string>{"04"}));
  run("DELETE FROM mutations WHERE id = '06';"
      "INSERT INTO mutations VALUES ('07', 'sync_skill', 'completed', '07:left');");
  looks.clear();
  EXPECT_EQ(listed(), (std::vector<std::string>{"04", "07"}));
  EXPECT_EQ(looks, (std::map<std::string, int>{{"07", 1}}));

  // Nothing left to look at: the second read is not even made.
  run("DELETE FROM mutations WHERE id IN ('04', '07');");
  looks.clear();
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(looks.empty());
}

// The listing a connection follows from change to change reads what a whole read of the
// journal reads, whoever wrote the rows and however the writes ended.
// Two connections to one new database file: this process's, and another writer's.
struct TwoConnections {
  Connection connect(int flags) {
    auto connection = Connection::open(dir.path() / "state.sqlite3", flags);
    if (!connection) throw std::runtime_error(connection.error().text());
    return std::move(*connection);
  }
  TempDir dir;
  Connection ours = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Connection other = connect(SQLITE_OPEN_READWRITE);
};

TEST(PendingMutationRows, TheFollowedListingReadsWhatTheWholeJournalHolds) {
  TwoConnections db;
  Connection* const ours = &db.ours;
  Connection* const other = &db.other;
  ASSERT_TRUE(
      ours->execute_batch("CREATE TABLE mutations (id TEXT PRIMARY KEY, kind TEXT NOT NULL, state "
                          "TEXT NOT NULL, payload TEXT NOT NULL);"
                          "INSERT INTO mutations VALUES ('01', 'ingest', 'prepared', 'p1'),"
                          "('02', 'sync_skill', 'completed', 'p2');")
          .has_value());
  struct Step {
    const char* what;
    Connection* by;
    const char* script;
    std::vector<std::string> pending;
  };
  const std::vector<Step> steps = {
      {"the first look", ours, "", {"01"}},
      {"a row written and one finished here",
       ours,
       "INSERT INTO mutations VALUES ('00', 'set_skill_applications', 'prepared', 'p0');"
       "UPDATE mutations SET state = 'completed' WHERE id = '01';",
       {"00"}},
      {"a row written here and rolled back",
       ours,
       "BEGIN; INSERT INTO mutations VALUES ('03', 'ingest', 'prepared', 'p3'); ROLLBACK;",
       {"00"}},
      {"a payload rewritten here",
       ours,
       "UPDATE mutations SET payload = 'p0 again', state = 'committed' WHERE id = '00';",
       {"00"}},
      {"rows written by another connection",
       other,
       "INSERT INTO mutations VALUES ('04', 'restore_agent_original', 'committed', 'p4');"
       "UPDATE mutations SET state = 'completed' WHERE id = '00';",
       {"04"}},
      {"an old finished row made pending again here",
       ours,
       "UPDATE mutations SET state = 'prepared' WHERE id = '02';",
       {"02", "04"}},
      {"the whole journal emptied here", ours, "DELETE FROM mutations;", {}},
      {"a row written after that",
       ours,
       "INSERT INTO mutations VALUES ('05', 'ingest', 'prepared', 'p5');",
       {"05"}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.by->execute_batch(step.script).has_value()) << step.what;
    const auto followed = read_pending_mutation_rows(*ours);
    ASSERT_TRUE(followed.has_value()) << step.what;
    const auto whole = read_pending_mutation_rows(ours->handle());
    ASSERT_TRUE(whole.has_value()) << step.what;
    EXPECT_EQ(*followed, *whole) << step.what;
    std::vector<std::string> ids;
    for (const JournalRow& row : *followed) ids.push_back(row.id);
    EXPECT_EQ(ids, step.pending) << step.what;
  }
}

TEST(FollowedRows, ALookIsWholeUnlessOnlyThisConnectionWroteSinceTheLastOneEnded) {
  TwoConnections db;
  Connection* const ours = &db.ours;
  Connection* const other = &db.other;
  ASSERT_TRUE(ours->execute_batch("CREATE TABLE t (v TEXT); CREATE TABLE u (v TEXT);"
                                  "INSERT INTO t VALUES ('a'), ('b'), ('c');")
                  .has_value());
  auto look = [&] { return ours->look_at_followed_rows("t").value(); };

  EXPECT_FALSE(look().complete);  // nothing followed yet
  ours->keep_followed_rows("t", {2});
  auto quiet = look();
  EXPECT_TRUE(quiet.complete);
  EXPECT_EQ(quiet.rows, std::vector<std::int64_t>{2});
  ours->keep_followed_rows("t", {2});

  // Rows of this table written here join the kept ones; other tables do not count.
  ASSERT_TRUE(
      ours->execute_batch("UPDATE t SET v = 'x' WHERE rowid = 3; INSERT INTO u VALUES ('z');")
          .has_value());
  auto written = look();
  EXPECT_TRUE(written.complete);
  EXPECT_EQ(written.rows, (std::vector<std::int64_t>{2, 3}));

  // A look that was not ended leaves the next one whole.
  EXPECT_FALSE(look().complete);
  ours->keep_followed_rows("t", {});
  EXPECT_TRUE(look().complete);
  ours->keep_followed_rows("t", {});

  // Another connection's commit, even to another table, leaves it whole too.
  ASSERT_TRUE(other->execute_batch("INSERT INTO u VALUES ('y');").has_value());
  EXPECT_FALSE(look().complete);
  ours->keep_followed_rows("t", {});

  // The connection moves with what it follows.
  Connection moved = std::move(db.ours);
  ASSERT_TRUE(moved.execute_batch("DELETE FROM t WHERE rowid = 1;").has_value());
  auto after_move = moved.look_at_followed_rows("t").value();
  EXPECT_TRUE(after_move.complete);
  EXPECT_EQ(after_move.rows, std::vector<std::int64_t>{1});
}

TEST_F(UnfinishedMutations, ACompletedRowWhoseKindHasNoTestStaysListed) {
  add("d", "set_skill_applications", "completed", "{\"targets\":[]}");
  EXPECT_EQ(unfinished_ids(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(
      has_cleanup_leftovers({"d", "set_skill_applications", "completed", "{}"}, checks_).error(),
      "no leftover check for set_skill_applications");
}

// The journal's rows are read by the rules of every other query: text columns hold UTF-8 text,
// and a row that breaks them fails the listing with the store's own message.
TEST_F(UnfinishedMutations, RowsOfTheWrongKindOrNotUtf8FailTheListingsAsAnyQueryWould) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"INSERT INTO mutations VALUES (CAST(x'61ff' AS TEXT), 'sync_skill', 'prepared', '{}')",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence from index 1"},
      {"INSERT INTO mutations VALUES ('a', 'sync_skill', 'prepared', CAST(x'7bc0' AS TEXT))",
       "Conversion error from type Text at index: 3, invalid utf-8 sequence from index 1"},
      {"INSERT INTO mutations VALUES ('a', 'sync_skill', 'prepared', x'7b7d')",
       "Invalid column type Blob at index: 3, name: payload"},
  };
  for (const auto& [insert, message] : cases) {
    ASSERT_EQ(sqlite3_exec(db_, "DELETE FROM mutations", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, insert, nullptr, nullptr, nullptr), SQLITE_OK) << insert;
    auto unfinished = read_unfinished_mutation_rows(db_);
    ASSERT_FALSE(unfinished) << insert;
    EXPECT_EQ(unfinished.error().message, message);
    EXPECT_FALSE(unfinished.error().busy);
    auto pending = read_pending_mutation_rows(db_);
    ASSERT_FALSE(pending) << insert;
    EXPECT_EQ(pending.error().message, message);
    auto lifecycle = list_lifecycle_mutations(db_);
    ASSERT_FALSE(lifecycle) << insert;
    EXPECT_EQ(lifecycle.error(), message);
  }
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

}  // namespace unfinished_mutations_test
}  // namespace corvane::persistence
