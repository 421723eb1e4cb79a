/*
 * Runs the SQLite connection wrapper against a small three-row table in a real file and checks the
 * values that come back as well as the exact wording of failures. Each fixture test starts with a
 * freshly created table t, so it may change rows without restoring them. Queries hand a row mapper
 * such as read_first_column to query_row, query_all or query_optional, and an error inside the
 * mapper becomes the error of the query. The two tests at the end open paths directly and need no
 * fixture.
 */
#include "corvane/persistence/db/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>

#include "corvane/persistence/testing/temp_root.hpp"

namespace corvane::persistence {
namespace connection_test {

// Keeps the connection in an optional because it can be opened only after the base fixture is set
// up. Row 1 fills all columns, row 2 has a NULL name and a negative n, and row 3 has a name and n
// = 2; the expected numbers below depend on these values.
class ConnectionTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    auto opened = Connection::open(database_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value());
    connection_.emplace(std::move(*opened));
    ASSERT_TRUE(connection_->execute_batch(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, b BLOB);"
        "INSERT INTO t VALUES(1, 'one', 1, 1.5, x'00');"
        "INSERT INTO t VALUES(2, NULL, -1, NULL, NULL);"
        "INSERT INTO t VALUES(3, 'three', 2, NULL, NULL);"));
  }
  void TearDown() override {
    // The connection closes first, so it holds no open handle on the database while the base class
    // tears down.
    connection_.reset();
    TempRootTest::TearDown();
  }

  // Usable only after SetUp has filled the optional; a failed ASSERT there leaves it empty.
  Connection& c() { return *connection_; }

  std::optional<Connection> connection_;
};

// Takes any result with has_value() and error(). Success gives a fixed marker, so a call that
// unexpectedly succeeds appears as a text mismatch instead of reading an error that does not
// exist.
std::string error_text(const auto& result) {
  return result.has_value() ? std::string("(no error)") : result.error().text();
}

TEST_F(ConnectionTest, ReportsEachDataAccessConditionWithItsText) {
  EXPECT_EQ(
      error_text(c().query_row("SELECT name FROM t WHERE id = 9", read_first_column<std::string>)),
      "Query returned no rows");
  // The stored type has to match: integer 1 is refused as a string, although SQLite could convert
  // it to '1'.
  EXPECT_EQ(
      error_text(c().query_row("SELECT n FROM t WHERE id = 1", read_first_column<std::string>)),
      "Invalid column type Integer at index: 0, name: n");
  EXPECT_EQ(
      error_text(c().query_row("SELECT name FROM t WHERE id = 2", read_first_column<std::string>)),
      "Invalid column type Null at index: 0, name: name");
  EXPECT_EQ(
      error_text(c().query_row("SELECT r FROM t WHERE id = 1", read_first_column<std::int64_t>)),
      "Invalid column type Real at index: 0, name: r");
  // An optional reader lets NULL through but no other foreign type. The name in the message is the
  // result column's alias, bytes, not the table column b.
  EXPECT_EQ(error_text(c().query_row("SELECT b AS bytes FROM t WHERE id = 1",
                                     read_first_column<std::optional<std::string>>)),
            "Invalid column type Blob at index: 0, name: bytes");
  EXPECT_EQ(error_text(c().query_row("SELECT n FROM t WHERE id = 1",
                                     [](const Row& row) { return row.int64(3); })),
            "Invalid column index: 3");
  // Row 2 holds n = -1, which has no unsigned equivalent; it is reported rather than wrapped to a
  // huge number.
  EXPECT_EQ(
      error_text(c().query_row("SELECT n FROM t WHERE id = 2", read_first_column<std::uint64_t>)),
      "Integer -1 out of range at index 0");
  // SQLite treats an unbound parameter as NULL, so without the count check this would run as id =
  // NULL, match nothing and look like a success.
  EXPECT_EQ(error_text(c().execute("UPDATE t SET n = ?1 WHERE id = ?2", 1)),
            "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(error_text(c().execute("UPDATE t SET n = 0", 1)),
            "Wrong number of parameters passed to query. Got 1, needed 0");
  EXPECT_EQ(error_text(c().execute("SELECT id FROM t")),
            "Execute returned results - did you mean to call query?");
  // SQLite compiles one statement at a time and hands back the rest of the text, so the second
  // update would be dropped silently if the remainder were not checked.
  EXPECT_EQ(error_text(c().execute("UPDATE t SET n = 0; UPDATE t SET n = 1")),
            "Multiple statements provided");
  // 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit integer, which is the
  // widest integer SQLite stores.
  EXPECT_EQ(error_text(c().execute("UPDATE t SET n = ?1", std::uint64_t{1} << 63)),
            "out of range integral type conversion attempted");
  EXPECT_EQ(error_text(c().execute("DELETE FROM missing")), "no such table: missing");
}

TEST_F(ConnectionTest, SqliteFailuresCarryTheirCodes) {
  auto result = c().execute("INSERT INTO t(id) VALUES(1)");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), DatabaseError::Kind::sqlite);
  // SQLite keeps the primary code in the low eight bits of the extended one: SQLITE_CONSTRAINT is
  // 19 and the primary key variant is 19 + 6 * 256 = 1555.
  EXPECT_EQ(result.error().primary_code(), SQLITE_CONSTRAINT);
  EXPECT_EQ(result.error().extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(result.error().text(), "UNIQUE constraint failed: t.id");
  EXPECT_FALSE(result.error().is_busy());
  EXPECT_EQ(DatabaseError::sqlite(SQLITE_BUSY, SQLITE_BUSY, "").text(),
            "Error code 5: database is locked");
  // A shared-cache lock counts as busy even though its primary code is SQLITE_LOCKED and not
  // SQLITE_BUSY.
  EXPECT_TRUE(DatabaseError::sqlite(SQLITE_LOCKED, SQLITE_LOCKED_SHAREDCACHE, "x").is_busy());
}

TEST_F(ConnectionTest, AnOutOfRangeUnsignedValueChangesNothing) {
  auto result =
      c().execute("UPDATE t SET n = ?1 WHERE id = 1", std::uint64_t{9223372036854775808ull});
  ASSERT_FALSE(result.has_value());
  // The refused value never reached the row, which still has the 1 from SetUp. The next update
  // uses 2^63 - 1, the largest value that fits, to fix the limit from the other side.
  EXPECT_EQ(test_support::scalar(c(), "SELECT n FROM t WHERE id = 1"), 1);
  auto largest =
      c().execute("UPDATE t SET n = ?1 WHERE id = 1", std::uint64_t{9223372036854775807ull});
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(*largest, 1u);
  EXPECT_EQ(c().query_row("SELECT n FROM t WHERE id = 1", read_first_column<std::uint64_t>),
            std::uint64_t{9223372036854775807ull});
}

TEST_F(ConnectionTest, BindsEachKindAndReadsItBack) {
  const std::optional<std::string> absent;
  const std::optional<std::string> present = "opt";
  ASSERT_TRUE(c().execute("INSERT INTO t VALUES(?1, ?2, ?3, NULL, NULL)", 10, "ten", true));
  ASSERT_TRUE(c().execute("INSERT INTO t VALUES(?1, ?2, ?3, ?4, NULL)", std::int64_t{11}, absent,
                          false, 2.5));
  ASSERT_TRUE(c().execute("INSERT INTO t VALUES(?1, ?2, ?3, NULL, NULL)", 12u, present,
                          std::optional<std::int64_t>()));
  // The last argument, 10, is bound to ?1 and leaves out the three rows from SetUp. ORDER BY makes
  // the index checks below independent of storage order.
  auto rows = c().query_all(
      "SELECT id, name, n FROM t WHERE id >= ?1 ORDER BY id",
      read_columns<std::uint64_t, std::optional<std::string>, std::optional<std::int64_t>>, 10);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], std::make_tuple(10u, std::optional<std::string>("ten"),
                                        std::optional<std::int64_t>(1)));
  // False is stored as 0 and is distinct from NULL, while an empty optional is stored as NULL and
  // comes back empty, as the next row shows for n.
  EXPECT_EQ((*rows)[1], std::make_tuple(11u, absent, std::optional<std::int64_t>(0)));
  EXPECT_EQ((*rows)[2], std::make_tuple(12u, present, std::optional<std::int64_t>()));
}

TEST_F(ConnectionTest, ReadsBooleansAsNonZeroIntegers) {
  EXPECT_EQ(c().query_row("SELECT 2", read_first_column<bool>), true);
  EXPECT_EQ(c().query_row("SELECT 0", read_first_column<bool>), false);
  EXPECT_EQ(c().query_row("SELECT -1", read_first_column<bool>), true);
  // Text is not parsed as a boolean, even when it looks like a number.
  EXPECT_EQ(error_text(c().query_row("SELECT '1' AS enabled", read_first_column<bool>)),
            "Invalid column type Text at index: 0, name: enabled");
}

TEST_F(ConnectionTest, RefusesTextThatIsNotUtf8BothWays) {
  EXPECT_FALSE(c().execute("UPDATE t SET name = ?1", std::string("a\xff")).has_value());
  // The byte 0xff cannot occur in UTF-8. Casting a blob inside the SQL puts it into the column
  // without passing through parameter binding, which refused it above.
  ASSERT_TRUE(c().execute_batch("UPDATE t SET name = CAST(x'61ff' AS TEXT) WHERE id = 1"));
  auto read = c().query_row("SELECT name FROM t WHERE id = 1", read_first_column<std::string>);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), DatabaseError::Kind::text_conversion);
  // Reading the column as bytes skips the UTF-8 check, so such a value can still be fetched
  // unchanged.
  EXPECT_EQ(
      c().query_row("SELECT name FROM t WHERE id = 1", [](const Row& row) { return row.bytes(0); }),
      std::string("a\xff"));
}

TEST_F(ConnectionTest, ACollectionStopsAtTheFirstBadRowAndReturnsNothing) {
  // Row 1 reads well, but the NULL name in row 2 turns the whole result into an error; the caller
  // never sees a partial list. No matching rows, by contrast, is a success with an empty list.
  auto names = c().query_all("SELECT name FROM t ORDER BY id", read_first_column<std::string>);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().text(), "Invalid column type Null at index: 0, name: name");
  auto empty = c().query_all("SELECT name FROM t WHERE id > 99", read_first_column<std::string>);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The result has two layers: the outer one says whether the query worked, the inner one whether a
// row was found. Id 9 gives success with nothing inside, while id 2 has a row whose NULL name
// cannot be read, so that stays an error.
TEST_F(ConnectionTest, OptionalQueriesTurnOnlyNoRowsIntoAbsent) {
  auto absent =
      c().query_optional("SELECT name FROM t WHERE id = 9", read_first_column<std::string>);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto present =
      c().query_optional("SELECT name FROM t WHERE id = 1", read_first_column<std::string>);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(**present, "one");
  auto failed =
      c().query_optional("SELECT name FROM t WHERE id = 2", read_first_column<std::string>);
  EXPECT_FALSE(failed.has_value());
}

TEST_F(ConnectionTest, ASingleRowQueryTakesTheFirstRowOnly) {
  EXPECT_EQ(c().query_row("SELECT id FROM t ORDER BY id", read_first_column<std::int64_t>), 1);
}

TEST_F(ConnectionTest, ExecuteReportsTheRowsItChanged) {
  // n starts as 1, -1 and 2, so rows 1 and 3 match and the count is 2. Matching no row is a
  // success with count 0, not an error.
  EXPECT_EQ(c().execute("UPDATE t SET n = n + 1 WHERE n >= ?1", 1), 2u);
  EXPECT_EQ(c().execute("UPDATE t SET n = 0 WHERE id = ?1", 99), 0u);
  // A trailing semicolon or comment is not a second statement.
  EXPECT_EQ(c().execute("DELETE FROM t WHERE id = 3; -- done"), 1u);
}

TEST_F(ConnectionTest, CachedStatementsAreReusedAndEvictedSafely) {
  // Each of the 40 texts comes back only after 39 others, and with a new parameter each round. A
  // binding left over from the round before would give a sum that is one too small.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::string sql = "SELECT ?1 + " + std::to_string(i);
      EXPECT_EQ(c().query_row(sql, read_first_column<std::int64_t>, round), round + i);
    }
  }
  // A statement left half-read goes back reset: the next use starts from the first row again.
  {
    auto statement = c().prepare_cached("SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->step());
  }
  // The text matches the one prepared above, so the same cached statement can be used; if it had
  // not been reset, it would continue with id 2.
  EXPECT_EQ(c().query_row("SELECT id FROM t ORDER BY id", read_first_column<std::int64_t>), 1);
}

TEST_F(ConnectionTest, AScriptRunsStatementByStatementAndStopsAtTheFirstFailure) {
  // Rows from the SELECT are discarded and the empty statement between the two semicolons is
  // skipped. No transaction surrounds the script, so the update to 7 survives the later failure,
  // and the last update never runs, which leaves row 3 at 2.
  auto result = c().execute_batch(
      "SELECT 1; UPDATE t SET n = 7 WHERE id = 1;; DELETE FROM nowhere; UPDATE t SET n = 8;");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "no such table: nowhere");
  EXPECT_EQ(test_support::scalar(c(), "SELECT n FROM t WHERE id = 1"), 7);
  EXPECT_EQ(test_support::scalar(c(), "SELECT n FROM t WHERE id = 3"), 2);
  EXPECT_TRUE(c().execute_batch("  -- only a comment\n").has_value());
}

TEST(ConnectionOpenTest, APathThatIsNotUtf8CannotBeOpened) {
  auto opened = Connection::open("/tmp/corvane-\xff/state.sqlite3", SQLITE_OPEN_READONLY);
  ASSERT_FALSE(opened.has_value());
  // The message keeps the offending byte as it was given, so the path can be recognised.
  EXPECT_EQ(opened.error().text(), "Invalid path: /tmp/corvane-\xff/state.sqlite3");
}

TEST(ConnectionOpenTest, AMissingFileOpenedReadOnlyIsASqliteFailure) {
  auto opened = Connection::open("/nonexistent-corvane/state.sqlite3", SQLITE_OPEN_READONLY);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().primary_code(), SQLITE_CANTOPEN);
  EXPECT_EQ(opened.error().text(), "unable to open database file");
}

}  // namespace connection_test
}  // namespace corvane::persistence
