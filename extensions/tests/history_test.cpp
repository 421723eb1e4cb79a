// Project histories of the built-in agents, read from fixture files and SQLite databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "corvane/extension_runtime/contracts/agent_history.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace history_test {

namespace er = corvane::extension_runtime;

// Creates a database file and runs the given SQL on it. It has to return void because a failing
// ASSERT leaves the function with a bare return; that ends this helper but not the test that
// called it.
void make_database(const fs::path& path, const std::string& sql) {
  // SQLite creates a missing file but not the folders above it.
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_close(db);
}

// Runs locate-history for a home folder and decodes the answer. The home is only text in the
// request; what the guest can really read is decided by the host's roots. An answer that can't be
// decoded is recorded and replaced by a default result, so the caller's checks still run.
er::HistoryIndexResult locate(const Guest& guest, const TempHome& home, const TestHost& host) {
  auto result = er::deserialize_history_index_result(
      guest.answer("locate-history", "{\"home\":" + quote(home.text()) + "}", host));
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? *result : er::HistoryIndexResult{};
}

// Lets expected projects be written as plain text and compared directly with the result's list of
// paths, including their order.
std::vector<fs::path> paths(std::initializer_list<std::string> texts) {
  return std::vector<fs::path>(texts.begin(), texts.end());
}

TEST(History, ClaudeCodeReadsTheProjectsOfHistoryLines) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  TempHome home;
  // The grant covers just the history file, not the folder around it, so the guest has to manage
  // without listing .claude.
  TestHost host{{home.path() / ".claude/history.jsonl"}};
  // Asked before the file exists. A missing history still names its agent, so the capability is
  // checked on this result.
  auto missing = locate(guest, home, host);
  EXPECT_EQ(missing.status, er::HistoryIndexStatus::missing);
  EXPECT_EQ(missing.capability.id, "claude-code");
  EXPECT_EQ(missing.capability.name, "Claude Code");
  // Eight lines give three projects in order of first appearance. The second /work/alpha adds
  // nothing, and the lines that are not JSON, have a relative path, lie under node_modules or name
  // no project are passed over without spoiling the rest. The last line has no newline and must
  // still count.
  write_file(home.path() / ".claude/history.jsonl",
             "{\"display\":\"fix tests\",\"pastedContents\":{},\"timestamp\":1,\"project\":"
             "\"/work/alpha\"}\n"
             "{\"display\":\"x\",\"project\":\"/work/beta\"}\n"
             "not json at all\n"
             "{\"display\":\"again\",\"project\":\"/work/alpha\"}\n"
             "{\"display\":\"relative\",\"project\":\"work/gamma\"}\n"
             "{\"display\":\"generated\",\"project\":\"/work/app/node_modules/pkg\"}\n"
             "{\"display\":\"no project\"}\n"
             "{\"display\":\"last\",\"project\":\"/work/delta\"}");
  auto found = locate(guest, home, host);
  EXPECT_EQ(found.status, er::HistoryIndexStatus::available);
  EXPECT_EQ(found.projects, paths({"/work/alpha", "/work/beta", "/work/delta"}));
  // The file exists now, but a host without roots denies access, and that must be reported as
  // unreadable rather than missing.
  EXPECT_EQ(locate(guest, home, TestHost{}).status, er::HistoryIndexStatus::unreadable);
}

// Each line's own project is its last "project" key, whatever comes before it in the line, and
// a line that repeats the line before's value is taken as that value only when it is the very
// same text.
TEST(History, ClaudeCodeTakesEachLinesLastProjectKey) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  TempHome home;
  TestHost host{{home.path() / ".claude/history.jsonl"}};
  // Long filler puts the project key far from the start of its line.
  const std::string long_text(300, 'x');
  write_file(
      home.path() / ".claude/history.jsonl",
      // Two keys, a nested one first: the line's own is the last.
      "{\"pastedContents\":{\"project\":\"/work/pasted\"},\"project\":\"/work/one\"}\n"
      // A quoted \"project\": inside a text is no key.
      "{\"display\":\"see \\\"project\\\":\\\"/work/quoted\\\"\",\"project\":\"/work/one\"}\n"
      // The value before and one that starts with it, or differs only at its end.
      "{\"display\":\"" +
          long_text +
          "\",\"project\":\"/work/one-more\"}\n"
          "{\"project\":\"/work/one-mora\"}\n"
          // The same path escaped, then the same text as the line before it.
          "{\"project\":\"/work/\\u0074wo\"}\n"
          "{\"project\":\"/work/\\u0074wo\"}\n"
          "{\"project\":\"/work/two\"}\n"
          // A value that is refused, twice.
          "{\"project\":\"work/relative\"}\n"
          "{\"project\":\"work/relative\"}\n"
          "{\"display\":\"" +
          long_text + "j\",\"project\":\"/work/three\"}");
  auto found = locate(guest, home, host);
  EXPECT_EQ(found.status, er::HistoryIndexStatus::available);
  // Compared without sorting, so the order of first appearance is part of what is tested.
  EXPECT_EQ(found.projects,
            paths({"/work/one", "/work/one-more", "/work/one-mora", "/work/two", "/work/three"}));
}

TEST(History, CodexQueriesEitherStateDatabase) {
  CORVANE_REQUIRE_GUEST(guest, "agent.codex");
  TempHome home;
  TestHost host{{home.path() / ".codex"}};
  // Neither database exists yet, nor does the .codex folder.
  EXPECT_EQ(locate(guest, home, host).status, er::HistoryIndexStatus::missing);
  // Of five rows two projects remain: the empty cwd is dropped, the repeated /src/one is listed
  // once, and /src/build/out is left out as a build folder.
  make_database(home.path() / ".codex/sqlite/state_5.sqlite",
                "CREATE TABLE threads (id TEXT, cwd TEXT);"
                "INSERT INTO threads VALUES ('1', '/src/one'), ('2', ''), ('3', '/src/two'),"
                "('4', '/src/one'), ('5', '/src/build/out');");
  auto found = locate(guest, home, host);
  EXPECT_EQ(found.status, er::HistoryIndexStatus::available);
  EXPECT_EQ(found.capability.id, "codex");
  std::vector<fs::path> projects = found.projects;
  // Sorted on a copy because this test doesn't fix the order in which the rows come back.
  std::sort(projects.begin(), projects.end());
  EXPECT_EQ(projects, paths({"/src/one", "/src/two"}));

  // The second location now holds a valid database without a threads table. The first one is
  // removed so that the guest has to use it; the query then can't be prepared, and the host's
  // "incompatible" becomes the status.
  make_database(home.path() / ".codex/state_5.sqlite", "CREATE TABLE other (x TEXT);");
  fs::remove(home.path() / ".codex/sqlite/state_5.sqlite");
  EXPECT_EQ(locate(guest, home, host).status, er::HistoryIndexStatus::incompatible);
}

TEST(History, OpenCodeQueriesItsProjectTable) {
  CORVANE_REQUIRE_GUEST(guest, "agent.opencode");
  TempHome home;
  TestHost host{{home.path() / ".local/share/opencode"}};
  // The NULL worktree reaches the guest as an empty string and must not turn into a project. The
  // other two are expected in the order they were inserted.
  make_database(
      home.path() / ".local/share/opencode/opencode.db",
      "CREATE TABLE project (id TEXT, worktree TEXT);"
      "INSERT INTO project VALUES ('a', '/repos/site'), ('b', NULL), ('c', '/repos/api');");
  auto found = locate(guest, home, host);
  EXPECT_EQ(found.status, er::HistoryIndexStatus::available);
  EXPECT_EQ(found.projects, paths({"/repos/site", "/repos/api"}));
}

// A running agent keeps its newest rows in the database's WAL until it checkpoints.
TEST(History, CodexAndOpenCodeWhileRunningAreReadWithWhatTheirWalHolds) {
  // One agent's setup. The schema's rows are moved into the main database file, the written_since
  // rows stay in the WAL, and projects lists both in sorted order, since the result is sorted
  // before it is compared.
  struct Case {
    const char* extension;
    const char* folder;
    const char* database;
    const char* schema;
    const char* written_since;
    std::vector<fs::path> projects;
  };
  const std::vector<Case> cases = {
      {"agent.codex", ".codex", ".codex/state_5.sqlite",
       "CREATE TABLE threads (id TEXT, cwd TEXT); INSERT INTO threads VALUES ('1', '/src/old');",
       "INSERT INTO threads VALUES ('2', '/src/new');", paths({"/src/new", "/src/old"})},
      {"agent.opencode", ".local/share/opencode", ".local/share/opencode/opencode.db",
       "CREATE TABLE project (id TEXT, worktree TEXT); INSERT INTO project VALUES ('a', '/r/old');",
       "INSERT INTO project VALUES ('b', '/r/new');", paths({"/r/new", "/r/old"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    CORVANE_REQUIRE_GUEST(guest, c.extension);
    TempHome home;
    TestHost host{{home.path() / c.folder}};
    const fs::path database = home.path() / c.database;
    fs::create_directories(database.parent_path());
    // This connection plays the running agent and has to stay open until the guest has answered:
    // closing the last connection checkpoints the WAL, and the case under test would be gone.
    sqlite3* agent = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &agent), SQLITE_OK);
    // The order matters. Automatic checkpoints are switched off first, then the schema and the old
    // row are written and moved into the main file, which leaves the WAL empty. The new row
    // written after that exists only in the WAL, so a reader of the main file alone would find
    // /src/old but not /src/new.
    const std::string sql =
        std::string("PRAGMA journal_mode = wal; PRAGMA wal_autocheckpoint = 0;") + c.schema +
        "PRAGMA wal_checkpoint(truncate);" + c.written_since;
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(agent, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    // The guest's query opens a second, read-only connection while the first is still open, and it
    // must see the old row and the new one.
    auto found = locate(guest, home, host);
    EXPECT_EQ(found.status, er::HistoryIndexStatus::available);
    std::vector<fs::path> projects = found.projects;
    std::sort(projects.begin(), projects.end());
    EXPECT_EQ(projects, c.projects);
    sqlite3_close(agent);
  }
}

TEST(History, OpenClawReadsSessionWorkspacesAndTheDefaultWorkspace) {
  CORVANE_REQUIRE_GUEST(guest, "agent.openclaw");
  TempHome home;
  TestHost host{{home.path() / ".openclaw"}};
  EXPECT_EQ(locate(guest, home, host).status, er::HistoryIndexStatus::missing);
  // Projects come from the workspaceDir inside each session's report. The third session has no
  // report and adds nothing, but it must not make the file unusable.
  write_file(home.path() / ".openclaw/agents/main/sessions/sessions.json",
             "{\"agent:main:main\":{\"sessionId\":\"s1\",\"systemPromptReport\":{\"workspaceDir\":"
             "\"/projects/one\",\"skills\":{\"count\":2}}},"
             "\"agent:main:other\":{\"sessionId\":\"s2\",\"systemPromptReport\":{\"workspaceDir\":"
             "\"/projects/two\"}},"
             "\"agent:main:bare\":{\"sessionId\":\"s3\"}}");
  // A second agent's sessions repeat /projects/one, so sessions are gathered across agents and the
  // shared folder is listed once.
  write_file(home.path() / ".openclaw/agents/helper/sessions/sessions.json",
             "{\"k\":{\"systemPromptReport\":{\"workspaceDir\":\"/projects/one\"}}}");
  // The default workspace is an empty folder that no session mentions; it is expected after the
  // session workspaces.
  fs::create_directories(home.path() / ".openclaw/workspace");
  auto found = locate(guest, home, host);
  EXPECT_EQ(found.status, er::HistoryIndexStatus::available);
  EXPECT_EQ(found.projects, paths({"/projects/one", "/projects/two",
                                   (home.path() / ".openclaw/workspace").string()}));
}

}  // namespace history_test
}  // namespace corvane::extensions::testing
