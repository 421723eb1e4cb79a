// Project histories as users have them: Claude Code's history file with thousands of lines and
// Codex's thread database, naming projects that are gone, folders inside a repository, a
// repository inside another and a link to a project. Discovered, decided and refreshed through
// the page's commands, with the answers and the state database read after each step.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace project_history_flow_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

// One line of Claude Code's history file, the project written last as the program does.
std::string claude_line(const std::string& display, const fs::path& project, int64_t at) {
  return R"({"display":)" + json_string(display) + R"(,"pastedContents":{},"timestamp":)" +
         std::to_string(at) + R"(,"project":)" + json_string(project.string()) + "}\n";
}

void write_codex_threads(const fs::path& database, const std::vector<fs::path>& folders) {
  fs::create_directories(database.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  std::string sql =
      "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, "
      "cwd TEXT NOT NULL, title TEXT);";
  int id = 0;
  for (const auto& folder : folders) {
    sql += "INSERT INTO threads VALUES ('t" + std::to_string(++id) + "', '', 0, '" +
           folder.string() + "', 'work');";
  }
  sql += "INSERT INTO threads VALUES ('empty', '', 0, '', 'no folder');";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class ProjectHistoryFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = harness.world().home();
    // A repository whose subfolders the agents were used in, with a repository inside it.
    fs::create_directories(home_ / "work/app/.git");
    fs::create_directories(home_ / "work/app/packages/web");
    fs::create_directories(home_ / "work/app/vendor/lib/.git");
    write_file(home_ / "work/app/.claude/skills/deploy/SKILL.md",
               skill_text("deploy", "Deploys the app."));
    write_file(home_ / "work/app/packages/web/skills/lint/SKILL.md",
               skill_text("lint", "Lints the web package."));
    // A plain folder of notes, and a folder the user reached through a link.
    write_file(home_ / "notes/skills/writing/SKILL.md", skill_text("writing", "Writes notes."));
    fs::create_directories(home_ / "elsewhere/tool/.git");
    write_file(home_ / "elsewhere/tool/SKILL.md", skill_text("tool", "A tool."));
    fs::create_directory_symlink(home_ / "elsewhere", home_ / "shortcut");
    fs::create_directory_symlink(home_ / "notes", home_ / "notes-link");

    std::string history;
    int64_t at = 1'760'000'000'000;
    for (int i = 0; i < 4000; ++i) {
      const fs::path projects[] = {home_ / "work/app/packages/web", home_ / "notes",
                                   home_ / ("gone/project-" + std::to_string(i % 40)),
                                   home_ / "shortcut/tool", home_};
      history += claude_line("fix the \"project\": " + std::to_string(i) + " build",
                             projects[i % 5], at + i);
    }
    history += "not json at all\n{\"display\":\"cut off\",\"project\":\"/ho";
    write_file(home_ / ".claude/history.jsonl", history);
    write_codex_threads(home_ / ".codex/state_5.sqlite",
                        {home_ / "work/app/vendor/lib", home_ / "notes-link", home_ / "gone/x"});
  }

  json::Value snapshot() {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    EXPECT_TRUE(read.resolved) << format_call(read);
    return read.value();
  }
  std::vector<json::Value> history_sources() {
    std::vector<json::Value> out;
    json::Value view = snapshot();
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("provider_id")->as_string() == "project-history") out.push_back(source);
    }
    std::ranges::sort(
        out, {}, [](const json::Value& source) { return source.find("locator")->as_string(); });
    return out;
  }
  static std::set<std::string> item_names(const json::Value& source) {
    std::set<std::string> names;
    for (const auto& item : source.find("items")->as_array()) {
      names.insert(item.find("name")->as_string());
    }
    return names;
  }

  CommandHarness harness;
  fs::path home_;
};

TEST_F(ProjectHistoryFlow, DiscoveryFindsEachLiveProjectOnceAndRefreshKeepsThem) {
  ASSERT_TRUE(harness.build_runtime());
  if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";

  CallRecord found = harness.call("discover_sources", R"({"providerId":"project-history"})");
  ASSERT_TRUE(found.resolved) << format_call(found);
  EXPECT_EQ(found.value().find("processed")->as_unsigned(), 3u) << found.json;
  EXPECT_TRUE(found.value().find("diagnostics")->as_array().empty()) << found.json;

  std::vector<json::Value> sources = history_sources();
  ASSERT_EQ(sources.size(), 3u) << json::to_compact_string(snapshot());
  // By root: the repository (with its packages and its vendored repository), the
  // notes named through a link by Codex, the tool reached through a linked folder.
  std::vector<std::string> locators;
  for (const auto& source : sources) locators.push_back(source.find("locator")->as_string());
  EXPECT_EQ(locators,
            (std::vector<std::string>{(home_ / "elsewhere/tool").string(),
                                      (home_ / "notes").string(), (home_ / "work/app").string()}));
  EXPECT_EQ(item_names(sources[2]), (std::set<std::string>{"deploy", "lint"}));
  EXPECT_EQ(item_names(sources[1]), (std::set<std::string>{"writing"}));
  EXPECT_EQ(item_names(sources[0]), (std::set<std::string>{"tool"}));

  // Every candidate taken in at once.
  std::string changes;
  for (const auto& source : sources) {
    for (const auto& item : source.find("items")->as_array()) {
      if (!changes.empty()) changes += ",";
      changes += R"({"item_id":)" + json_string(item.find("id")->as_string()) +
                 R"(,"decision":"managed"})";
    }
  }
  CallRecord decided = harness.call("set_discovery_decisions", "{\"changes\":[" + changes + "]}");
  ASSERT_TRUE(decided.resolved) << format_call(decided);
  EXPECT_EQ(decided.value().as_array().size(), 4u);
  EXPECT_EQ(harness.world().text("SELECT group_concat(name, ',') FROM (SELECT name FROM centers "
                                 "WHERE kind = 'skill' ORDER BY name)"),
            "deploy,lint,tool,writing");

  // Discovering again changes nothing; a refresh after a skill left a project keeps the rest.
  CallRecord again = harness.call("discover_sources", R"({"providerId":"project-history"})");
  ASSERT_TRUE(again.resolved) << format_call(again);
  EXPECT_EQ(history_sources().size(), 3u);
  fs::remove_all(home_ / "work/app/packages/web/skills/lint");
  CallRecord refreshed = harness.call("refresh_sources", R"({"providerId":"project-history"})");
  ASSERT_TRUE(refreshed.resolved) << format_call(refreshed);
  EXPECT_EQ(refreshed.value().find("processed")->as_unsigned(), 3u) << refreshed.json;
  sources = history_sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(item_names(sources[2]), (std::set<std::string>{"deploy"}));
  // The library keeps what it took in.
  EXPECT_EQ(harness.world().text("SELECT CAST(count(*) AS TEXT) FROM centers WHERE kind = 'skill'"),
            "4");

  // A project deleted since, refreshed by itself, stands failed as a refresh of all leaves it.
  const std::string notes_id = sources[1].find("id")->as_string();
  fs::remove_all(home_ / "notes");
  CallRecord alone =
      harness.call("refresh_sources", R"({"sourceId":)" + json_string(notes_id) + "}");
  ASSERT_TRUE(alone.resolved) << format_call(alone);
  sources = history_sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1].find("id")->as_string(), notes_id);
  EXPECT_EQ(sources[1].find("status")->as_string(), "failed")
      << json::to_compact_string(sources[1]);
}

// Claude Code run in its own folder (to edit its settings or agents) names that folder as a
// project. Finding the projects leaves the folder to Claude Code's own source: it keeps its
// provider and its skill, and no project of that place is listed.
TEST_F(ProjectHistoryFlow, AnAgentsOwnFolderInItsHistoryStaysTheAgentsSource) {
  write_file(home_ / ".claude/skills/hand-made/SKILL.md", skill_text("hand-made", "By hand."));
  write_file(home_ / ".claude/history.jsonl",
             claude_line("edit my agents", home_ / ".claude", 1) +
                 claude_line("edit my skills", home_ / ".claude/skills", 2) +
                 claude_line("build", home_ / "work/app", 3));
  ASSERT_TRUE(harness.build_runtime());
  if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  CallRecord agents = harness.call("refresh_sources", R"({"providerId":"agent-filesystem"})");
  ASSERT_TRUE(agents.resolved) << format_call(agents);
  auto own_sources = [&] {
    std::vector<std::string> out;
    const json::Value view = snapshot();
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("provider_id")->as_string() != "agent-filesystem") continue;
      if (!item_names(source).contains("hand-made")) continue;
      out.push_back(source.find("id")->as_string());
    }
    return out;
  };
  const std::vector<std::string> before = own_sources();
  ASSERT_EQ(before.size(), 1u) << json::to_compact_string(snapshot());

  CallRecord found = harness.call("discover_sources", R"({"providerId":"project-history"})");
  ASSERT_TRUE(found.resolved) << format_call(found);
  EXPECT_EQ(own_sources(), before) << json::to_compact_string(snapshot());
  for (const auto& source : history_sources()) {
    EXPECT_FALSE(item_names(source).contains("hand-made")) << json::to_compact_string(source);
  }
  // Finding them again, and refreshing the projects, still leave it.
  ASSERT_TRUE(harness.call("discover_sources", R"({"providerId":"project-history"})").resolved);
  ASSERT_TRUE(harness.call("refresh_sources", R"({"providerId":"project-history"})").resolved);
  EXPECT_EQ(own_sources(), before);
}

}  // namespace project_history_flow_test
}  // namespace corvane::shell
