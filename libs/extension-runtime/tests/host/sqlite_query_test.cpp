#include "corvane/extension_runtime/host/sqlite_query.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "corvane/extension_runtime/host/agent_host.hpp"
#include "temp_home.hpp"

namespace corvane::extension_runtime::host {
namespace sqlite_query_test {

namespace fs = std::filesystem;
using testing::TempHome;

void exec(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(handle);
}

class SqliteQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.dir(".codex");
    db = home / ".codex/state.sqlite";
    exec(db,
         "create table threads(cwd text, n integer, b blob);"
         "insert into threads values('/w/one', 1, x'00'), ('/w/two', 2, x'01'), ('', 3, null);");
  }

  ExtensionHostState state(std::string operation = "locate-history",
                           PermissionSet permissions = {Permission::history_sqlite}) const {
    ExtensionHostState s;
    s.home = home.path();
    s.roots = prepare_agent_roots(home.text(), {}, {}, {".codex"});
    s.operation = std::move(operation);
    s.permissions = permissions;
    return s;
  }

  std::string run(std::string_view query, const SqliteQueryLimits& limits = {}) const {
    return run_at(db, query, limits);
  }
  std::string run_at(const fs::path& path, std::string_view query,
                     const SqliteQueryLimits& limits = {}) const {
    auto r = query_sqlite(state(), path.string(), query, limits);
    if (!r) return "err:" + r.error();
    std::string joined = "ok:";
    for (std::size_t i = 0; i < r->size(); ++i) joined += (i ? "|" : "") + (*r)[i];
    return joined;
  }

  TempHome home;
  fs::path db;
};

TEST_F(SqliteQueryTest, ReturnsTheFirstColumnOfEveryRowAsText) {
  EXPECT_EQ(run("select cwd, n from threads order by n"), "ok:/w/one|/w/two|");
  EXPECT_EQ(run("  SELECT cwd FROM threads where n = 1"), "ok:/w/one");
  EXPECT_EQ(run("select '' from threads"), "ok:||");
  EXPECT_EQ(run("select '7'"), "ok:7");
}

TEST_F(SqliteQueryTest, OpenOnlyToLocateHistoryWithTheSqlitePermission) {
  const struct {
    const char* operation;
    PermissionSet permissions;
  } refused[] = {
      {"skill-sources", {Permission::history_sqlite}},
      {"identity", {Permission::history_sqlite, Permission::history_files}},
      {"locate-history", {Permission::history_files}},
  };
  for (const auto& c : refused) {
    // Refused before the arguments are looked at.
    auto r = query_sqlite(state(c.operation, c.permissions), "relative", "drop table x;");
    EXPECT_EQ(r.error(), "permission_denied") << c.operation;
  }
}

TEST_F(SqliteQueryTest, AcceptsOneSelectStatementOnly) {
  const struct {
    std::string query;
    bool accepted;
  } cases[] = {
      {"select 1", true},
      {"  SELECT x", true},
      {"\xC2\xA0\xE3\x80\x80Select x", true},  // Unicode White_Space before the word
      {"select\tx", false},
      {"select\nx", false},
      {"with t as (select 1) select * from t", false},
      {"-- note\nselect 1", false},
      {"select 1;", false},
      {"select ';' as t", false},
      {"selectx", false},
      {"SÉLECT 1", false},
      {"", false},
      {"insert into t values(1)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_acceptable_history_query(c.query), c.accepted) << c.query;
  std::string at_limit = "select '" + std::string(4096 - 10, 'a') + "'";
  ASSERT_EQ(at_limit.size(), 4096u - 1);
  at_limit += " ";
  EXPECT_TRUE(is_acceptable_history_query(at_limit));
  EXPECT_FALSE(is_acceptable_history_query(at_limit + " "));
  EXPECT_EQ(run(at_limit + " "), "err:invalid_query");
  EXPECT_EQ(run("select cwd from threads;"), "err:invalid_query");
}

TEST_F(SqliteQueryTest, StatementsThatDoNotFitAreIncompatible) {
  EXPECT_EQ(run("select ?"), "err:incompatible");
  EXPECT_EQ(run("select :name"), "err:incompatible");
  EXPECT_EQ(run("select n from threads"), "err:incompatible");  // INTEGER first column
  EXPECT_EQ(run("select b from threads"), "err:incompatible");  // BLOB, then NULL
  EXPECT_EQ(run("select cwd from missing_table"), "err:incompatible");
  EXPECT_EQ(run("select cast(x'ff' as text)"), "err:incompatible");  // not UTF-8
  auto not_db = home.file(".codex/notes.sqlite", "this is not a database file at all......");
  EXPECT_EQ(run_at(not_db, "select name from sqlite_master"), "err:incompatible");
}

TEST_F(SqliteQueryTest, PathsAreCheckedBeforeAnythingIsOpened) {
  auto outside = home.file("elsewhere.sqlite", "");
  EXPECT_EQ(run_at(outside, "select 'x'"), "err:path_outside_grant");
  home.link(".codex/alias.sqlite", outside);
  EXPECT_EQ(run_at(home / ".codex/alias.sqlite", "select 'x'"), "err:path_outside_grant");
  EXPECT_EQ(run_at("state.sqlite", "select 'x'"), "err:path_not_absolute");
  EXPECT_EQ(run_at(home / ".codex/none.sqlite", "select 'x'"),
            "err:No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home / ".codex/none.sqlite"));
  // A folder exists but is no database file SQLite can open.
  home.dir(".codex/folder");
  EXPECT_EQ(run_at(home / ".codex/folder", "select 'x'"), "err:unreadable");
}

TEST_F(SqliteQueryTest, RowAndSizeLimits) {
  exec(db,
       "create table many(v text);"
       "with recursive c(i) as (select 1 union all select i + 1 from c where i < 10001)"
       " insert into many select 'r' || i from c;");
  auto rows = query_sqlite(state(), db.string(), "select v from many");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 10000u);
  EXPECT_EQ(rows->back(), "r10000");

  SqliteQueryLimits small;
  small.max_result_bytes = 10;
  EXPECT_EQ(run("select 'abcde' union all select 'fghij'", small), "ok:abcde|fghij");
  EXPECT_EQ(run("select 'abcde' union all select 'fghijk'", small), "err:result_too_large");
}

TEST_F(SqliteQueryTest, ASortLargerThanThePageCacheStillAnswers) {
  // The sort spills to SQLite's own scratch files; only the agent's files are out of reach.
  exec(db,
       "create table wide(v text);"
       "with recursive c(i) as (select 1 union all select i + 1 from c where i < 6000)"
       " insert into wide select printf('%05d', i) || printf('%.*c', 2000, 'x') from c;");
  auto rows =
      query_sqlite(state(), db.string(), "select substr(v, 1, 5) from wide order by v desc");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 6000u);
  EXPECT_EQ(rows->front(), "06000");
  EXPECT_EQ(rows->back(), "00001");
}

TEST_F(SqliteQueryTest, LongStatementsAreInterruptedAtTheDeadline) {
  SqliteQueryLimits quick;
  quick.deadline = std::chrono::milliseconds(200);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("select 'x' from (with recursive c(i) as (select 1 union all select i + 1 from c)"
                " select count(*) from c)",
                quick),
            "err:incompatible");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// One call of these would run for seconds to minutes inside a single step, where SQLite looks
// at no deadline: a %c precision is filled one character at a time, and the others take the
// product of their arguments' lengths. Each is refused at once, as a statement cut short is.
TEST_F(SqliteQueryTest, FunctionCallsThatCouldOutlastTheDeadlineAreRefused) {
  const std::string big = "printf('%.*c', 4000000, 'a')";
  const std::string half = "(printf('%.*c', 2000000, 'a') || 'b')";
  const std::string pattern = "(printf('%.*c', 20000, 'a') || 'b')";
  const std::string million = "printf('%.*c', 1000000, 'a')";
  const std::string costly[] = {
      "printf('%.*c', 999999999, 'x')",
      "format('%.999999999c', 'x')",
      "printf('%s%-5!.*c', 'a', 2147483647, 'x')",
      "cast(instr(" + big + ", " + half + ") as text)",
      "replace(" + big + ", " + half + ", 'x')",
      "cast(" + million + " like '%' || " + pattern + " as text)",
      "cast(" + million + " like '%' || " + pattern + " escape '!' as text)",
      "cast(" + million + " glob '*' || " + pattern + " as text)",
      "trim(printf('%.*c', 1000000, 'b'), " + pattern + ")",
      "ltrim(printf('%.*c', 1000000, 'b'), " + pattern + ")",
      "rtrim(printf('%.*c', 1000000, 'b'), " + pattern + ")",
  };
  // Under a short deadline each ends with it, well before the seconds SQLite's own forms take.
  SqliteQueryLimits quick;
  quick.deadline = std::chrono::milliseconds(200);
  for (const auto& call : costly) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run("select " + call, quick), "err:incompatible") << call;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << call;
  }
}

// Views nested `levels` deep, each naming the one below twice and kept from being computed once:
// preparing it copies the innermost view 2^levels times, doubling time and memory per level.
std::string doubling_views(int levels) {
  std::string q = "select x from (with v0(x) as (select 'a')";
  for (int i = 1; i <= levels; ++i) {
    const std::string below = "v" + std::to_string(i - 1);
    q += ", v" + std::to_string(i) + "(x) as not materialized (select x from " + below +
         " union all select x from " + below + ")";
  }
  return q + " select x from v" + std::to_string(levels) + ") limit 1";
}

// Preparing such a statement runs before any row and inside one call into SQLite, where the
// progress handler and an interrupt do not reach: the call's deadline and memory cap must.
TEST_F(SqliteQueryTest, AStatementThatCannotBePreparedWithinTheBudgetIsRefused) {
  EXPECT_EQ(run(doubling_views(4)), "ok:a");
  // Eighteen levels prepare in seconds with hundreds of megabytes when nothing bounds them.
  struct Case {
    const char* name;
    int levels;
    std::chrono::milliseconds deadline;
    std::uint64_t memory;
  };
  const Case cases[] = {
      {"memory", 18, std::chrono::milliseconds(600'000), 16ull << 20},
      {"deadline", 18, std::chrono::milliseconds(100), 64ull << 30},
      {"defaults", 18, std::chrono::milliseconds(5000), SqliteQueryLimits{}.max_memory_bytes},
  };
  for (const auto& c : cases) {
    SqliteQueryLimits limits;
    limits.deadline = c.deadline;
    limits.max_memory_bytes = c.memory;
    sqlite3_memory_highwater(1);
    EXPECT_EQ(run(doubling_views(c.levels), limits), "err:incompatible") << c.name;
    // The open connection, its caches and the statement, never more than the cap allows.
    EXPECT_LT(
        sqlite3_memory_highwater(0),
        static_cast<std::int64_t>(std::min<std::uint64_t>(c.memory, 256ull << 20) + (4ull << 20)))
        << c.name;
  }
}

// What SQLite's own functions answer, from a connection of its own.
std::string plain_answer(const std::string& expression) {
  sqlite3* handle = nullptr;
  sqlite3_open(":memory:", &handle);
  sqlite3_stmt* statement = nullptr;
  std::string sql = "select quote(" + expression + ")";
  std::string out = "unprepared";
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    int step = sqlite3_step(statement);
    out = step == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                             : "error " + std::to_string(step);
  }
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  return out;
}

TEST_F(SqliteQueryTest, BoundedFunctionsAnswerAsSqlitesOwnWithinTheirBounds) {
  const std::string expressions[] = {
      "printf('%d|%5s|%-5s|%.2f|%x|%c', 42, 'ab', 'cd', 3.14159, 255, 'xyz')",
      "printf('%.*c|%*c|%!.3c|%%|%n%d', 3, 'y', 4, 'z', 'w', 7)",
      "format('%q and %Q', 'it''s', null)",
      "printf(null)",
      "printf('%s', x'6869')",
      "instr('hello world', 'o')",
      "instr('héllo', 'l')",
      "instr(x'00010203', x'0203')",
      "instr(12345, 34)",
      "instr(null, 'a')",
      "instr('abc', '')",
      "replace('a-b-c', '-', '+')",
      "replace('abc', '', 'x')",
      "replace('abc', null, 'x')",
      "replace(123, 2, 9)",
      "'Hello' like 'h%'",
      "'a_c' like 'a!_c' escape '!'",
      "'abc' like null",
      "'abc' glob 'a[b-c]?'",
      "trim('xxhixx', 'x')",
      "ltrim('  hi  ', ' ')",
      "rtrim('héé', 'é')",
      "trim(null, 'x')",
  };
  for (const auto& expression : expressions)
    EXPECT_EQ(run("select quote(" + expression + ")"), "ok:" + plain_answer(expression))
        << expression;
  // The one-argument trims are SQLite's own, untouched.
  EXPECT_EQ(run("select trim('  a  ')"), "ok:a");
}

TEST_F(SqliteQueryTest, TheAgentsDatabaseIsNeverWritten) {
  exec(db, "create trigger t after insert on threads begin delete from threads; end;");
  auto before = fs::last_write_time(db);
  auto size = fs::file_size(db);
  EXPECT_EQ(run("select cwd from threads where n = 2"), "ok:/w/two");
  EXPECT_EQ(fs::last_write_time(db), before);
  EXPECT_EQ(fs::file_size(db), size);
  EXPECT_FALSE(fs::exists(home / ".codex/state.sqlite-journal"));
}

TEST_F(SqliteQueryTest, AFifoNamedLikeADatabaseIsUnreadableAtOnce) {
  auto fifo = home / ".codex/pipe.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening it for reading would wait for a writer that never comes.
  EXPECT_EQ(run_at(fifo, "select cwd from threads"), "err:unreadable");
}

TEST_F(SqliteQueryTest, AReadOfAWalDatabaseLeavesNoFilesBesideIt) {
  auto wal = home / ".codex/wal.sqlite";
  exec(wal, "pragma journal_mode = wal; create table t(v text); insert into t values('a');");
  ASSERT_FALSE(fs::exists(home / ".codex/wal.sqlite-wal"));
  EXPECT_EQ(run_at(wal, "select v from t"), "ok:a");
  EXPECT_FALSE(fs::exists(home / ".codex/wal.sqlite-wal"));
  EXPECT_FALSE(fs::exists(home / ".codex/wal.sqlite-shm"));
}

// A running agent's connection: what it wrote stays in its WAL until it checkpoints.
class RunningWriter {
 public:
  explicit RunningWriter(const fs::path& db) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &handle_), SQLITE_OK);
    run("pragma journal_mode = wal; pragma wal_autocheckpoint = 0");
  }
  ~RunningWriter() { sqlite3_close(handle_); }
  RunningWriter(const RunningWriter&) = delete;
  RunningWriter& operator=(const RunningWriter&) = delete;
  // A table `t` of one row, 'a', in the database itself: what follows stays in the WAL.
  void checkpointed_table() {
    run("create table t(v text); insert into t values('a')");
    run("pragma wal_checkpoint(truncate)");
  }
  void run(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
  }

 private:
  sqlite3* handle_ = nullptr;
};

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SqliteQueryTest, WhatARunningAgentLeftInItsWalIsReadAndNothingOfItsIsTouched) {
  auto live = home / ".codex/live.sqlite";
  RunningWriter writer(live);
  writer.checkpointed_table();
  writer.run("insert into t values('b'); insert into t values('c')");
  const std::vector<fs::path> files = {live, home / ".codex/live.sqlite-wal",
                                       home / ".codex/live.sqlite-shm"};
  std::vector<std::string> before;
  for (const auto& file : files) before.push_back(bytes_of(file));
  ASSERT_GT(fs::file_size(files[1]), 0u);

  EXPECT_EQ(run_at(live, "select v from t order by v"), "ok:a|b|c");
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(bytes_of(files[i]), before[i]) << files[i];

  // The agent goes on writing and checkpointing as before, and the next read follows it.
  writer.run("insert into t values('d')");
  EXPECT_EQ(run_at(live, "select cast(count(*) as text) from t"), "ok:4");
  writer.run("pragma wal_checkpoint(truncate); insert into t values('e')");
  EXPECT_EQ(run_at(live, "select group_concat(v, '') from t"), "ok:abcde");
}

TEST_F(SqliteQueryTest, AWalCutInTheMiddleOfAFrameIsReadToItsLastWholeTransaction) {
  auto live = home / ".codex/live.sqlite";
  RunningWriter writer(live);
  writer.checkpointed_table();
  writer.run("insert into t values('b')");
  writer.run("insert into t values('c')");
  // A copy of the files as an agent's crash or a copy taken mid-write leaves them.
  auto copy = home / ".codex/copy.sqlite";
  fs::copy_file(live, copy);
  auto wal = bytes_of(home / ".codex/live.sqlite-wal");
  ASSERT_GT(wal.size(), 100u);
  std::ofstream(home / ".codex/copy.sqlite-wal", std::ios::binary)
      .write(wal.data(), static_cast<std::streamsize>(wal.size() - 100));
  EXPECT_EQ(run_at(copy, "select group_concat(v, '') from t"), "ok:ab");
}

TEST_F(SqliteQueryTest, AWalThatIsALinkIsLeftUnread) {
  auto live = home / ".codex/live.sqlite";
  RunningWriter writer(live);
  writer.checkpointed_table();
  writer.run("insert into t values('b')");
  auto copy = home / ".codex/copy.sqlite";
  fs::copy_file(live, copy);
  fs::create_symlink(home / ".codex/live.sqlite-wal", home / ".codex/copy.sqlite-wal");
  EXPECT_EQ(run_at(copy, "select group_concat(v, '') from t"), "ok:a");
}

TEST_F(SqliteQueryTest, NoValueMayGrowPastTheResultLimit) {
  SqliteQueryLimits limits;
  limits.max_result_bytes = 5000;
  // The text itself is never returned: only building it passes the limit.
  EXPECT_EQ(run("select cast(length(hex(zeroblob(3000))) as text)", limits),
            "err:result_too_large");
  EXPECT_EQ(run("select cast(length(hex(zeroblob(2000))) as text)", limits), "ok:4000");
}

// The agent's own schema is not held to the length of the extension's query: a table whose
// statement is far longer than a query may be is read as any other.
TEST_F(SqliteQueryTest, ADatabaseWhoseSchemaHasLongStatementsIsRead) {
  std::string columns = "cwd text";
  for (int i = 0; i < 400; ++i) columns += ", column_with_a_rather_long_name_" + std::to_string(i);
  std::string view =
      "create view recent as select cwd from wide where cwd <> '" + std::string(5000, 'x') + "'";
  ASSERT_GT(columns.size(), 4096u);
  exec(db, "create table wide(" + columns + "); insert into wide(cwd) values('/w/wide');" + view);
  EXPECT_EQ(run("select cwd from wide"), "ok:/w/wide");
  EXPECT_EQ(run("select cwd from recent"), "ok:/w/wide");
  EXPECT_EQ(run("select cwd from threads where n = 2"), "ok:/w/two");
  // The query itself is still held to its length.
  EXPECT_EQ(run("select '" + std::string(4096, 'y') + "'"), "err:invalid_query");
}

TEST_F(SqliteQueryTest, ADatabaseSwappedForALinkAfterTheCheckIsNotRead) {
  // The descriptor is what SQLite reads; a link at the checked name is refused when opened.
  auto other = home / "elsewhere.sqlite";
  exec(other, "create table threads(cwd text); insert into threads values('/secret');");
  auto link = home / ".codex/link.sqlite";
  fs::create_symlink(other, link);
  auto opened = open_canonical_file(link);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "path_outside_grant");
}

// How the granted database is swapped for one outside the grant while queries run.
enum class Swap { file_for_link, folder_for_link };

class SqliteSwapRaceTest : public SqliteQueryTest, public ::testing::WithParamInterface<Swap> {};

// One name keeps changing between the granted database and a link to a database outside the
// grant; the host must answer every query from the granted file or not at all, never with a
// row of the other.
TEST_P(SqliteSwapRaceTest, AQueryNeverReturnsARowOfAFileOutsideTheGrant) {
  const std::string table = "create table t(v text); insert into t values";
  exec(home / ".codex/race.sqlite", table + "('inside');");
  home.dir("outside");
  exec(home / "outside/race.sqlite", table + "('outside');");
  const auto name = home / ".codex/race.sqlite";
  const auto kept = home / ".codex/kept.sqlite";
  fs::create_hard_link(name, kept);
  const ExtensionHostState granted = state();
  const auto folder = home / ".codex";
  const auto swap_link = home / ".codex-swap";
  fs::create_directory_symlink(home / "outside", swap_link);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ignored;
    while (!stop) {
      if (GetParam() == Swap::file_for_link) {
        fs::create_symlink(home / "outside/race.sqlite", home / ".codex/swap.tmp", ignored);
        fs::rename(home / ".codex/swap.tmp", name, ignored);
        fs::create_hard_link(kept, home / ".codex/back.tmp", ignored);
        fs::rename(home / ".codex/back.tmp", name, ignored);
      } else {
        // The folder and a link to the outside one trade names in one step, so the granted
        // folder is in place half of the time rather than for an instant.
        ::renameat2(AT_FDCWD, swap_link.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE);
      }
    }
  });
  int inside = 0, outside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto rows = query_sqlite(granted, name.string(), "select v from t");
    if (!rows) continue;
    for (const auto& row : *rows) (row == "inside" ? inside : outside) += 1;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(Swaps, SqliteSwapRaceTest,
                         ::testing::Values(Swap::file_for_link, Swap::folder_for_link),
                         [](const auto& info) {
                           return info.param == Swap::file_for_link ? "FileForLink"
                                                                    : "FolderForLink";
                         });

}  // namespace sqlite_query_test
}  // namespace corvane::extension_runtime::host
