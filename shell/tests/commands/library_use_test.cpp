// A user's whole flow over a real-looking folder of skills: added as a source, every candidate
// managed, every skill applied to every agent, and each agent's folder read back from disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "../support/command_harness.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::shell {
namespace library_use_test {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

// The ids skills_root maps to folders. An id added here needs a branch there as well, because
// skills_root sends whatever it doesn't know to OpenClaw's folder.
const std::vector<std::string> k_agent_ids{"claude-code", "codex", "opencode", "openclaw"};

// Tells the second process what to do. run_cut_short sets it to the world's folder, a bar, the
// change, a colon and its subject; in an ordinary run it is not set, and LibraryCrashHelper skips
// itself.
constexpr const char* k_crash_variable = "CORVANE_LIBRARY_USE_CRASH";

// Every file below `root` by its relative path, with its bytes (after "[x]" when it may be run);
// a link by its target; a folder by "[dir]".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // An ordered map compares with ==, so two folders are equal when their entries, bytes, run bits
  // and link targets are; a failed check prints both in a stable order.
  std::map<std::string, std::string> files;
  // The walk doesn't go into linked folders below the root, but a root that is itself a link is
  // opened through it. The tests rely on both: an agent's entry for a skill can be read by its
  // link, and that link shows up as a link when the folder above is walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // This works on the text of the paths. fs::relative would resolve links first and name a
    // linked entry by the place it leads to.
    const std::string relative = it->path().lexically_relative(root).generic_string();
    // Links have to be asked for first: is_regular_file and is_directory follow them, so a link to
    // a file would be recorded with the file's bytes and look like a copy.
    if (it->is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      // The owner's bit alone counts, so a difference in the group's or others' bits goes unseen.
      // A runnable script is recorded as, for example, "[x]#!/bin/sh" and the rest of its text.
      const bool runnable =
          (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      files[relative] =
          (runnable ? "[x]" : "") + std::string(std::istreambuf_iterator<char>(in), {});
    } else if (it->is_directory()) {
      // Recording folders makes an empty one visible; without this entry a copy that dropped it
      // would compare equal.
      files[relative] = "[dir]";
    }
  }
  return files;
}

// The folder the flows' worlds live in: one in memory when the machine has one. The flow over
// many skills syncs SQLite's and the store's files about 9,800 times; alone that took 13 s of a
// disk's time, beside other tests' syncs over a minute, while what it checks doesn't depend on
// the disk. What those syncs cost is measured by bench/end_to_end on a real disk.
fs::path worlds_folder() {
  const fs::path memory = "/dev/shm";
  std::error_code error;
  // The overload with an error code answers false when the folder can't be examined, where the
  // other would throw. Both access bits are needed, since making entries in a folder takes writing
  // and entering it.
  if (fs::is_directory(memory, error) && ::access(memory.c_str(), W_OK | X_OK) == 0) return memory;
  return fs::temp_directory_path();
}

// The flows below share these steps. Changes go through the commands as the page sends them, while
// ids and counts the page doesn't show are read from the store's tables.
class LibraryUse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  }

  fs::path home() { return harness.world().home(); }

  // The path goes through json_string because it is joined into JSON text and may hold characters
  // that need escaping. On a refusal the failure is recorded and an empty id returned, so the
  // caller goes on.
  std::string add_folder(const fs::path& folder) {
    CallRecord added =
        harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                       json_string(folder.string()) + "}}");
    EXPECT_TRUE(added.resolved) << format_call(added);
    return added.resolved ? added.value().as_string() : std::string();
  }

  // The source's candidates as the discovery page lists them.
  json::Value candidates(const std::string& source_id) {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    EXPECT_TRUE(read.resolved) << format_call(read);
    // The view stays in a local while the loop holds references into it. The items are returned as
    // a copy, so they remain valid after the view is gone.
    const json::Value view = read.value();
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("id")->as_string() == source_id) return *source.find("items");
    }
    ADD_FAILURE() << "no source " << source_id;
    return json::Value(json::Array{});
  }

  // The answer is returned without being judged, because some callers expect a refusal. One item
  // is decided per call, so a refused one doesn't affect the others.
  CallRecord manage(const std::string& item_id) {
    return harness.call(
        "set_discovery_decisions",
        R"({"changes":[{"item_id":)" + json_string(item_id) + R"(,"decision":"managed"}]})");
  }

  // Callers that loop over the result keep it in a variable first, since pointers from find lead
  // into it.
  json::Value skills() {
    CallRecord view = harness.call("skills_snapshot", "{}");
    EXPECT_TRUE(view.resolved) << format_call(view);
    return view.value();
  }

  // Only builds the path; the folder may not exist yet. The last line answers for "openclaw" and
  // for an id that is not known here.
  fs::path skills_root(const std::string& agent_id) {
    if (agent_id == "claude-code") return home() / ".claude" / "skills";
    if (agent_id == "codex") return home() / ".codex" / "skills";
    if (agent_id == "opencode") return home() / ".config" / "opencode" / "skills";
    return home() / ".openclaw" / "skills";
  }

  // The version id is a content_versions row id, which the tests look up by the reason the version
  // was made for.
  CallRecord restore_version(const std::string& center, const std::string& version) {
    return harness.call("restore_skill_version",
                        R"({"centerId":")" + center + R"(","versionId":")" + version + R"("})");
  }

  // The candidate "pdf" of the local folder.
  std::string pdf_item() {
    // The provider is part of the condition, so an item named "pdf" that came from another kind of
    // source is not picked.
    return harness.world().text(
        "SELECT items.id FROM items JOIN sources ON sources.id = items.source_id WHERE "
        "sources.provider_id = 'local-directory' AND items.name = 'pdf'");
  }

  // "pdf" (forms.md "forms v1") in a local folder, taken in and applied to Claude Code and
  // Codex; its library skill's id.
  std::string applied_pdf() {
    // The order is fixed: the folder must hold its files before it is added as a source, the item
    // must exist before it is managed, and managing it makes the library skill that is then
    // applied.
    const fs::path team = home() / "team";
    write_file(team / "pdf" / "SKILL.md", skill_text("pdf", "The pdf skill."));
    write_file(team / "pdf" / "forms.md", "forms v1\n");
    add_folder(team);
    // The checks in this function are not fatal, because gtest's ASSERT macros can't be used in a
    // function that returns a value. Callers therefore ask HasFailure right after calling it.
    EXPECT_TRUE(manage(pdf_item()).resolved);
    // There is no condition on the name, so this has to run while the library holds a single
    // skill.
    const std::string center = harness.world().text("SELECT id FROM centers");
    for (const char* agent : {"claude-code", "codex"}) {
      EXPECT_TRUE(harness
                      .call("command_skill_application", R"({"centerId":")" + center +
                                                             R"(","agentId":")" + agent +
                                                             R"(","command":"enable"})")
                      .resolved);
    }
    return center;
  }

  // The world is passed in so that it can live under worlds_folder; the harness and the tests then
  // reach the same one through harness.world().
  CommandHarness harness{std::make_shared<testing::RuntimeWorld>(worlds_folder())};
};

TEST_F(LibraryUse, AFolderOfManySkillsIsManagedAndAppliedToEveryAgent) {
  const fs::path team = home() / "team skills";
  std::map<std::string, std::string> folder_of;  // skill name -> folder below `team`
  // Writes a skill that is expected to be taken in and notes it in folder_of, which later supplies
  // the expected counts and contents. The two skills expected to be refused are written with
  // write_file directly, to stay out of that map.
  auto skill = [&](const std::string& folder, const std::string& name, const std::string& text) {
    write_file(team / folder / "SKILL.md", text);
    folder_of[name] = folder;
  };
  for (int i = 0; i < 110; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    skill(name, name, skill_text(name, "Skill number " + std::to_string(i) + "."));
  }
  skill("nested/deeper/inner", "inner", skill_text("inner", "Nested."));
  skill("big", "big", skill_text("big", "Many files."));
  for (int i = 0; i < 40; ++i) {
    // Spreads 40 files over five folders, eight in each, one level further down: number 7 becomes
    // big/dir2/sub/f7.
    write_file(team / "big" / ("dir" + std::to_string(i % 5)) / "sub" / ("f" + std::to_string(i)),
               "file " + std::to_string(i) + "\n");
  }
  {
    std::string bytes;
    // Seven shares no factor with 256, so the values run through the 256 possible bytes before
    // repeating: 0, 7, 14 and so on. Zero bytes and line ends are among them, which shows that
    // files are carried as bytes and not as text.
    for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>((i * 7) % 256));
    std::ofstream(team / "big" / "image.png", std::ios::binary) << bytes;
  }
  skill("with space", "with space", skill_text("with space", "Spaces."));
  skill("中文技能", "中文技能", skill_text("中文技能", "中文描述。"));
  skill("café-émoji-🎉", "café-émoji-🎉", skill_text("café-émoji-🎉", "Accents."));
  skill("CaseSkill", "CaseSkill", skill_text("CaseSkill", "Upper."));
  // The description must be read without the carriage return, while the file itself must reach the
  // agents with its line ends unchanged.
  skill("crlf", "crlf", "---\r\nname: crlf\r\ndescription: Windows lines.\r\n---\r\n# crlf\r\n");
  skill("bom", "bom", "\xEF\xBB\xBF" + skill_text("bom", "With a BOM."));
  skill("nodesc", "nodesc", "---\nname: nodesc\n---\n# nodesc\n");
  // The header can't be parsed as YAML because its bracket is not closed. The folder still counts
  // as a skill here and is expected to be managed and applied like the rest.
  skill("malformed", "malformed", "---\nname: [unclosed\ndescription: x\n# oops\n");
  // Refused: a name another skill has up to case, and a link inside the skill.
  write_file(team / "caseskill" / "SKILL.md", skill_text("caseskill", "Lower."));
  // The link points to a file beside it, within the skill's own folder, and that is enough for the
  // refusal below.
  write_file(team / "linked" / "SKILL.md", skill_text("linked", "Has a link."));
  write_file(team / "linked" / "real.txt", "real\n");
  fs::create_symlink("real.txt", team / "linked" / "alias.txt");
  // Taken before the folder is added, so that the last check covers what adding, managing and
  // applying did.
  const auto team_before = tree_of(team);

  const std::string source_id = add_folder(team);
  std::map<std::string, json::Value> by_name;
  const json::Value items = candidates(source_id);
  for (const auto& item : items.as_array()) {
    by_name.emplace(item.find("name")->as_string(), item);
  }
  // Discovery lists the refused skills as well. folder_of holds 110 numbered skills and 10 special
  // ones, 120 in all, and caseskill and linked make it 122 candidates; they are turned down when
  // managed, not when found.
  ASSERT_EQ(by_name.size(), folder_of.size() + 2);
  EXPECT_EQ(by_name.at("inner").find("relative_path")->as_string(), "nested/deeper/inner");
  EXPECT_EQ(by_name.at("crlf").find("description")->as_string(), "Windows lines.");
  EXPECT_EQ(by_name.at("bom").find("description")->as_string(), "With a BOM.");
  EXPECT_EQ(by_name.at("中文技能").find("description")->as_string(), "中文描述。");
  // A missing description gives an entry without the key, not one with an empty text.
  EXPECT_EQ(by_name.at("nodesc").find("description"), nullptr);

  // The order of the map matters here. It sorts by bytes, and capitals come before small letters,
  // so CaseSkill is managed first and caseskill is the one that meets a taken name. In the other
  // order the refusal would fall on CaseSkill.
  for (const auto& [name, item] : by_name) {
    CallRecord decided = manage(item.find("id")->as_string());
    if (name == "caseskill") {
      EXPECT_EQ(decided.code(), "skill_name_conflict") << format_call(decided);
    } else if (name == "linked") {
      EXPECT_EQ(decided.code(), "unsafe_content") << format_call(decided);
    } else {
      EXPECT_TRUE(decided.resolved) << name << ": " << format_call(decided);
    }
  }

  json::Value library = skills();
  // The count is that of folder_of without the two refused skills, so a refusal must not leave a
  // library entry behind.
  ASSERT_EQ(library.find("skills")->as_array().size(), folder_of.size());
  for (const auto& entry : library.find("skills")->as_array()) {
    for (const auto& agent_id : k_agent_ids) {
      // One call for each skill and agent, 480 for 120 skills and four agents. Ids come from the
      // library view, since the candidates' ids are those of the source's items.
      CallRecord applied =
          harness.call("command_skill_application",
                       R"({"centerId":)" + json_string(entry.find("id")->as_string()) +
                           R"(,"agentId":")" + agent_id + R"(","command":"enable"})");
      EXPECT_TRUE(applied.resolved) << format_call(applied);
    }
  }

  // The earlier value was read before the skills were applied and would still show the old states.
  library = skills();
  for (const auto& entry : library.find("skills")->as_array()) {
    const std::string name = entry.find("name")->as_string();
    for (const auto& line : entry.find("applications")->as_array()) {
      EXPECT_EQ(line.find("application")->find("state")->as_string(), "enabled") << name;
    }
  }
  // Each agent's folder holds one link per skill, and through it the source's own bytes.
  for (const auto& agent_id : k_agent_ids) {
    std::set<std::string> entries;
    // The entries are counted as well as looked up by name below, so a leftover temporary entry or
    // a stray file in the agent's folder fails the test too.
    for (const auto& entry : fs::directory_iterator(skills_root(agent_id))) {
      EXPECT_TRUE(entry.is_symlink()) << entry.path();
      entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries.size(), folder_of.size()) << agent_id;
    for (const auto& [name, folder] : folder_of) {
      // Fatal, because walking a folder that isn't there would throw from tree_of and hide which
      // name was lacking.
      ASSERT_TRUE(entries.contains(name)) << agent_id << " lacks " << name;
      EXPECT_EQ(tree_of(skills_root(agent_id) / name), tree_of(team / folder))
          << agent_id << " " << name;
    }
  }
  // The source folder is read, never written.
  EXPECT_EQ(tree_of(team), team_before);
}

}  // namespace library_use_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_use_test {

TEST_F(LibraryUse, WhatTheAgentsAlreadyHaveIsKeptWhenEverySkillIsApplied) {
  // These four skills are in the library from the start; the lines below place something of the
  // user's under the same names in Claude Code's folder.
  harness.world().add_skill("c-same", "same");
  harness.world().add_skill("c-diff", "diff");
  harness.world().add_skill("c-link", "userlink");
  harness.world().add_skill("c-file", "afile");
  const fs::path claude = skills_root("claude-code");
  // This copy is expected to match the library's content, unlike the three other entries: a folder
  // with another text and an extra file, a link of the user's own, and a plain file where a folder
  // would go.
  write_file(claude / "same" / "SKILL.md", skill_text("same", "Does same things."));
  write_file(claude / "diff" / "SKILL.md", skill_text("diff", "Mine."));
  write_file(claude / "diff" / "notes.md", "my notes\n");
  write_file(home() / "mine" / "userlink" / "SKILL.md", skill_text("userlink", "Mine."));
  fs::create_symlink(home() / "mine" / "userlink", claude / "userlink");
  write_file(claude / "afile", "just a file\n");
  // Codex's skills folder is a link to a folder of the user's own.
  write_file(home() / "codex-real" / "kept" / "SKILL.md", skill_text("kept", "Mine."));
  // Only the parent is made as a real folder. The skills folder itself must be the link, so it may
  // not be created first.
  fs::create_directories(home() / ".codex");
  fs::create_symlink(home() / "codex-real", home() / ".codex" / "skills");
  // Covers the whole home, including the folders the user's links lead to, so a write through a
  // link would show up as well.
  auto before = tree_of(home());

  // One attempt to enable a skill and the code expected for it. The attempts run in the order
  // listed on one runtime, and the state they leave is judged together after the last.
  struct Case {
    const char* center_id;
    const char* agent_id;
    const char* code;  // empty: applied
  };
  const Case cases[] = {
      {"c-same", "claude-code", ""},
      {"c-diff", "claude-code", "target_occupied"},
      {"c-link", "claude-code", "target_occupied"},
      {"c-file", "claude-code", "target_occupied"},
      // A linked skills folder makes the agent unusable rather than written through.
      {"c-same", "codex", "no_detected_agents"},
  };
  for (const Case& c : cases) {
    CallRecord applied =
        harness.call("command_skill_application", R"({"centerId":")" + std::string(c.center_id) +
                                                      R"(","agentId":")" + c.agent_id +
                                                      R"(","command":"enable"})");
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(applied.resolved) << c.center_id << " " << format_call(applied);
    } else {
      EXPECT_EQ(applied.code(), c.code) << c.center_id << " " << format_call(applied);
    }
  }

  // Only the folder with the library's very content became the library's link.
  auto after = tree_of(home());
  EXPECT_TRUE(fs::is_symlink(claude / "same"));
  // The entry's content is checked here through its link, because the comparison that follows
  // leaves this entry out.
  EXPECT_EQ(
      tree_of(claude / "same"),
      (std::map<std::string, std::string>{{"SKILL.md", skill_text("same", "Does same things.")}}));
  // The entry changed from a folder with a file to a link, so it is dropped from both sides by its
  // path prefix. What remains has to be equal, which also shows that no set-aside copy was left in
  // the home.
  for (auto* files : {&before, &after}) {
    std::erase_if(*files,
                  [](const auto& entry) { return entry.first.starts_with(".claude/skills/same"); });
  }
  EXPECT_EQ(after, before);
}

}  // namespace library_use_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_use_test {

TEST(LibraryRestart, TheLibraryApplicationsAndDecisionsAreTheSameAfterARestart) {
  // Held apart from the harness, so the folders and the store's files outlive the first
  // application and are given to the second.
  auto world = std::make_shared<bootstrap::testing::RuntimeWorld>();
  const fs::path team = world->home() / "team";
  for (const char* name : {"pdf", "slides", "notes", "review"}) {
    write_file(team / name / "SKILL.md", skill_text(name, std::string("The ") + name + " skill."));
  }
  // Placed before the skill is applied, so Claude Code has its own folder under that name with
  // other content than the source's.
  write_file(world->home() / ".claude/skills/review/SKILL.md", skill_text("review", "Mine."));
  std::string skills, discovery, center_id;
  std::map<std::string, std::string> home;
  {
    CommandHarness harness(world);
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    ASSERT_TRUE(harness
                    .call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                            json_string(team.string()) + "}}")
                    .resolved);
    // The four decisions go in one call: a comma is put before each object but the first, and
    // notes is the one that is ignored.
    std::string changes;
    for (const std::string name : {"pdf", "slides", "notes", "review"}) {
      const std::string item = world->text(
          "SELECT items.id FROM items JOIN sources ON sources.id = items.source_id WHERE "
          "sources.provider_id = 'local-directory' AND items.name = '" +
          name + "'");
      if (!changes.empty()) changes += ",";
      changes += R"({"item_id":")" + item + R"(","decision":")" +
                 (name == "notes" ? "ignored" : "managed") + R"("})";
    }
    ASSERT_TRUE(
        harness.call("set_discovery_decisions", R"({"changes":[)" + changes + "]}").resolved);
    // Three skills for two agents make six attempts, and five should succeed: review for Claude
    // Code is refused because of the user's folder, while review for Codex goes through.
    for (const std::string name : {"pdf", "slides", "review"}) {
      const std::string id = world->text("SELECT id FROM centers WHERE name = '" + name + "'");
      for (const std::string agent : {"claude-code", "codex"}) {
        CallRecord applied =
            harness.call("command_skill_application", R"({"centerId":")" + id + R"(","agentId":")" +
                                                          agent + R"(","command":"enable"})");
        // Claude Code's own review folder stays the user's.
        EXPECT_EQ(applied.resolved, name != "review" || agent != "claude-code")
            << format_call(applied);
      }
    }
    // One application is ended again before the restart, so the snapshot covers a skill that is on
    // for one agent and was turned off for another.
    center_id = world->text("SELECT id FROM centers WHERE name = 'pdf'");
    ASSERT_TRUE(
        harness
            .call("command_skill_application",
                  R"({"centerId":")" + center_id + R"(","agentId":"codex","command":"disable"})")
            .resolved);
    // The three records are taken after the last change and just before the scope ends, which
    // closes the first application before the second opens the same folders.
    skills = harness.call("skills_snapshot", "{}").json;
    discovery = harness.call("discovery_snapshot", "{}").json;
    home = tree_of(world->home());
  }

  CommandHarness harness(world);
  ASSERT_TRUE(harness.build_runtime());
  // The answers are compared as text, so ids, revisions and the order of entries must survive too,
  // not just the number of skills.
  EXPECT_EQ(harness.call("skills_snapshot", "{}").json, skills);
  EXPECT_EQ(harness.call("discovery_snapshot", "{}").json, discovery);
  EXPECT_EQ(tree_of(world->home()), home);
  // The restarted application goes on from there.
  CallRecord enabled =
      harness.call("command_skill_application",
                   R"({"centerId":")" + center_id + R"(","agentId":"codex","command":"enable"})");
  ASSERT_TRUE(enabled.resolved) << format_call(enabled);
  EXPECT_TRUE(fs::is_symlink(world->home() / ".codex" / "skills" / "pdf"));
}

// In the second process: the application over the folders of `root`, running one change that
// the Git stand-in cuts short by killing this process. What the change ended with, when it
// ended, is written to the file "outcome" beside the folders.
TEST(LibraryCrashHelper, Run) {
  // The test is part of the ordinary program and is run again by name in a child process. Without
  // the variable it has nothing to work on.
  const char* argument = std::getenv(k_crash_variable);
  if (argument == nullptr) GTEST_SKIP() << "runs only as the crash scenario's second process";
  const std::string text = argument;
  // The first bar ends the folder, so its path may not hold one. An argument "/tmp/w|restore:C/V"
  // gives the folder /tmp/w and the change "restore:C/V".
  const fs::path root = text.substr(0, text.find('|'));
  const std::string change = text.substr(text.find('|') + 1);
  bootstrap::RuntimeBuildInputs inputs;
  inputs.store_root = root / "data";
  inputs.home = root / "home";
  inputs.environment = agent_detection::EnvironmentView::fixed(
      {{"PATH", (root / "bin").string() + ":/usr/bin:/bin"}, {"HOME", inputs.home.string()}});
  auto runtime = bootstrap::build_runtime(inputs);
  if (!runtime) {
    // Even a failed start leaves an outcome file. The parent takes the file's presence as a sign
    // that the process was not cut short and prints its text.
    write_file(root / "outcome", "failed " + runtime.error().code());
    return;
  }
  std::string done = "failed";
  // What follows the first colon: an item id for manage, a library skill's id for remove and save,
  // and a skill and a version joined by a slash for restore.
  const std::string subject = change.substr(change.find(':') + 1);
  if (change.starts_with("manage:")) {
    auto decided = (*runtime)->set_discovery_decisions({{subject, discovery::Decision::managed}},
                                                       std::nullopt);
    done = decided ? "done" : "failed " + decided.error().code();
  } else if (change.starts_with("remove:")) {
    // A removal needs the confirmation its preview hands out, so the preview is made in this
    // process, just before the removal.
    auto preview = (*runtime)->preview_skill_removal(subject);
    if (!preview) {
      done = "failed " + preview.error().code();
    } else {
      auto removed = (*runtime)->remove_skill(subject, preview->confirmation);
      done = removed ? "done" : "failed " + removed.error().code();
    }
  } else if (change.starts_with("save:")) {
    auto saved = (*runtime)->save_skill_local_content(subject);
    done = saved ? "done" : "failed " + saved.error().code();
  } else if (change.starts_with("restore:")) {
    // For "C/V" the skill is C and the version V. The split is at the first slash, so the skill's
    // id may not hold one.
    const std::string center = subject.substr(0, subject.find('/'));
    auto restored =
        (*runtime)->restore_skill_version(center, subject.substr(subject.find('/') + 1));
    done = restored ? "done" : "failed " + restored.error().code();
  }
  // Reached when the process outlived the change. In a crash case the kill comes earlier and this
  // file is not written.
  write_file(root / "outcome", done);
}

// A change cut short by the process's death is settled at the next start: the library, the
// decisions and the content store agree again, and the change can be made anew.
struct CutShort {
  // Becomes the word before the colon in the second process's argument, so it must be one that
  // LibraryCrashHelper compares with.
  const char* change;
  const char* git_step;       // the Git command during which the process dies
  bool leaves_locks = false;  // Git had taken its lock files on the skill's ref
};

class LibraryCrash : public ::testing::TestWithParam<CutShort> {};

// Runs `change` on `subject` in a second process over the world's folders; Git kills that
// process at `git_step`. False when the change never reached that step.
bool run_cut_short(bootstrap::testing::RuntimeWorld& world, const std::string& change,
                   const std::string& subject, const std::string& git_step,
                   const std::string& before_death = "") {
  const fs::path armed = world.bin() / "crash-armed";
  write_file(armed, "");
  // The arguments are padded with spaces so that the step matches a whole word wherever it stands.
  // The killed process is the script's parent, the one that started Git, and the real command
  // doesn't run for that step. before_death is pasted in as shell text, so it must end with its
  // own semicolon. Paths stand in single quotes and may not contain any.
  bootstrap::testing::write_script(
      world.bin() / "git", "case \" $* \" in *\" " + git_step + " \"*) if [ -e '" + armed.string() +
                               "' ]; then rm -f '" + armed.string() + "'; " + before_death +
                               "kill -9 $PPID; sleep 5; exit 1; fi ;; esac\n" +
                               "exec /usr/bin/git \"$@\"");
  // The filter limits the child to the helper test; without it the child would start the whole
  // suite.
  corvane::test_support::HelperChild child(
      k_crash_variable, world.data().parent_path().string() + "|" + change + ":" + subject,
      {"--gtest_filter=LibraryCrashHelper.Run"});
  EXPECT_TRUE(child.started());
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(120)), 128);
  const fs::path outcome = world.data().parent_path() / "outcome";
  EXPECT_FALSE(fs::exists(outcome)) << read_file(outcome);
  // A marker still in place means that the change ended, or failed, before its Git step, and the
  // case would then prove nothing about a crash there.
  return !fs::exists(armed);
}

// The start every crash case shares: "pdf" (with a second file) in a local folder source of the
// world's home, added through the commands and, unless `manage` is false, taken in as a managed
// skill and applied to Claude Code. The harness is left running. Skips the test when the built-in
// agent components are not built.
struct AppliedPdf {
  // center_id stays empty when the skill was not taken in, and
  // AChangeCutShortIsSettledAtTheNextStart uses that to choose what its change works on.
  std::string item_id;
  std::string center_id;
};

// Fatal checks and the skip return from this function alone, so a test that calls it must look at
// HasFatalFailure and IsSkipped before going on. The results come through out because such checks
// need a function that returns nothing.
void add_applied_pdf(CommandHarness& harness, bootstrap::testing::RuntimeWorld& world, bool manage,
                     AppliedPdf& out) {
  const fs::path team = world.home() / "team";
  write_file(team / "pdf" / "SKILL.md", skill_text("pdf", "The pdf skill."));
  write_file(team / "pdf" / "forms.md", "forms\n");
  ASSERT_TRUE(harness.build_runtime());
  if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  ASSERT_TRUE(harness
                  .call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                          json_string(team.string()) + "}}")
                  .resolved);
  out.item_id = world.text("SELECT id FROM items WHERE name = 'pdf'");
  // For a case that cuts the taking in itself short, the item must be known but still undecided.
  if (!manage) return;
  ASSERT_TRUE(harness
                  .call("set_discovery_decisions", R"({"changes":[{"item_id":")" + out.item_id +
                                                       R"(","decision":"managed"}]})")
                  .resolved);
  out.center_id = world.text("SELECT id FROM centers");
  ASSERT_TRUE(
      harness
          .call("command_skill_application", R"({"centerId":")" + out.center_id +
                                                 R"(","agentId":"claude-code","command":"enable"})")
          .resolved);
}

TEST_P(LibraryCrash, AChangeCutShortIsSettledAtTheNextStart) {
  auto world = std::make_shared<bootstrap::testing::RuntimeWorld>();
  AppliedPdf pdf;
  {
    // The scope closes this application before the second process opens the same store and
    // folders.
    CommandHarness harness(world);
    // The text is made a std::string so that the words are compared; two const char pointers would
    // be compared by address.
    add_applied_pdf(harness, *world, std::string(GetParam().change) != "manage", pdf);
    if (HasFatalFailure() || IsSkipped()) return;
  }
  const std::string& item_id = pdf.item_id;
  const std::string& center_id = pdf.center_id;

  const fs::path ledger = world->data() / "versions.git";
  // Shell text that leaves the files Git uses as locks, one for the skill's own ref and one for
  // the packed refs. Git refuses to update a ref whose lock file exists, so the next start has to
  // cope with them or the later commands would fail.
  const std::string locks = "mkdir -p '" + (ledger / "refs" / "skills").string() + "'; : > '" +
                            (ledger / "refs" / "skills" / (center_id + ".lock")).string() +
                            "'; : > '" + (ledger / "packed-refs.lock").string() + "'; ";
  // A skill not yet taken in has no library id, so manage works on the item and remove on the
  // skill.
  ASSERT_TRUE(run_cut_short(*world, GetParam().change, center_id.empty() ? item_id : center_id,
                            GetParam().git_step, GetParam().leaves_locks ? locks : ""))
      << "the change did not reach " << GetParam().git_step;

  // Either end is sound: the change undone or carried through, never half of it.
  CommandHarness harness(world);
  ASSERT_TRUE(harness.build_runtime());
  // Counts the changes that were begun and not brought to an end; ingests are left out. The number
  // is cast because the helper gives text back.
  EXPECT_EQ(
      world->text(
          "SELECT CAST(count(*) AS TEXT) FROM mutations WHERE state IN ('prepared', 'committed') "
          "AND kind <> 'ingest'"),
      "0");
  const json::Value skills = harness.call("skills_snapshot", "{}").value();
  // The same end state fits both changes. A taking in that was cut short must be undone, and a
  // removal must be carried through; either way the library is empty and the item is undecided
  // again.
  EXPECT_TRUE(skills.find("skills")->as_array().empty());
  EXPECT_TRUE(skills.find("storageIssues")->as_array().empty());
  EXPECT_EQ(world->text("SELECT decision FROM decisions WHERE item_id = '" + item_id + "'"),
            "pending");
  const fs::path content = world->data() / "content";
  // Stored contents, half-made copies and folders waiting to be deleted must be gone. A folder
  // that is absent and one that is empty are equally good.
  for (const char* folder : {"sha256", ".staging", ".removals"}) {
    EXPECT_TRUE(!fs::exists(content / folder) || fs::is_empty(content / folder)) << folder;
  }
  const fs::path claude = world->home() / ".claude" / "skills";
  EXPECT_TRUE(!fs::exists(claude) || fs::is_empty(claude));

  // And the skill can be taken in and applied again.
  CallRecord again =
      harness.call("set_discovery_decisions",
                   R"({"changes":[{"item_id":")" + item_id + R"(","decision":"managed"}]})");
  ASSERT_TRUE(again.resolved) << format_call(again);
  // Read anew, because taking the skill in again makes a new library entry and the id from before
  // the crash no longer stands for it.
  const std::string center = world->text("SELECT id FROM centers");
  CallRecord applied = harness.call(
      "command_skill_application",
      R"({"centerId":")" + center + R"(","agentId":"claude-code","command":"enable"})");
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  EXPECT_EQ(read_file(claude / "pdf" / "forms.md"), "forms\n");
}

// The two removals differ in the lock files left behind: the same step is cut short once without
// them and once with them.
INSTANTIATE_TEST_SUITE_P(Changes, LibraryCrash,
                         ::testing::Values(CutShort{"manage", "fast-import"},
                                           CutShort{"remove", "update-ref"},
                                           CutShort{"remove", "update-ref", true}));

// The parameter is the Git command at which the save is killed; the values stand further down,
// where the suite is set up.
class LibraryCrashOfASave : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryCrashOfASave, AnEditWhoseSaveWasCutShortIsKeptAndSavedAfterTheRestart) {
  auto world = std::make_shared<bootstrap::testing::RuntimeWorld>();
  const fs::path entry = world->home() / ".claude" / "skills" / "pdf";
  AppliedPdf pdf;
  // A reference and not a copy: the id is still empty here and is filled in by add_applied_pdf.
  const std::string& center_id = pdf.center_id;
  {
    CommandHarness harness(world);
    add_applied_pdf(harness, *world, true, pdf);
    if (HasFatalFailure() || IsSkipped()) return;
  }
  // Written through the agent's link, so the edit lands in the library's stored copy. The first
  // application is already closed, so the second process is the one that has to find it.
  write_file(entry / "forms.md", "edited\n");
  ASSERT_TRUE(run_cut_short(*world, "save", center_id, GetParam()));

  CommandHarness harness(world);
  ASSERT_TRUE(harness.build_runtime());
  EXPECT_EQ(
      world->text(
          "SELECT CAST(count(*) AS TEXT) FROM mutations WHERE state IN ('prepared', 'committed') "
          "AND kind <> 'ingest'"),
      "0");
  // Checked before saving again, so it speaks for the restart alone: settling the cut-short save
  // must not put the old file back.
  EXPECT_EQ(read_file(entry / "forms.md"), "edited\n");
  CallRecord saved =
      harness.call("save_skill_local_content", R"({"centerId":")" + center_id + R"("})");
  ASSERT_TRUE(saved.resolved) << format_call(saved);
  EXPECT_EQ(read_file(entry / "forms.md"), "edited\n");
  // First the content from before the edit, then the edit. That both come back shows the repeated
  // save recorded a usable version and the cut-short one did no harm to the first.
  for (const auto& [reason, text] :
       {std::pair{"baseline", "forms\n"}, std::pair{"center_changes", "edited\n"}}) {
    const std::string version =
        world->text("SELECT id FROM content_versions WHERE reason = '" + std::string(reason) + "'");
    CallRecord restored =
        harness.call("restore_skill_version",
                     R"({"centerId":")" + center_id + R"(","versionId":")" + version + R"("})");
    ASSERT_TRUE(restored.resolved) << reason << " " << format_call(restored);
    EXPECT_EQ(read_file(entry / "forms.md"), text) << reason;
  }
}

// The pdf skill, taken in and applied to Claude Code, whose files are then changed through the
// agent's link.
class LibraryFilesDeleted : public ::testing::Test {
 protected:
  // Called from SetUp, the function's fatal failure or skip is seen by gtest itself, so the tests
  // need no check of their own.
  void SetUp() override { add_applied_pdf(harness, *world, true, pdf); }

  // The order of these members matters. They are built from top to bottom, and both entry and
  // harness read world; they are destroyed the other way round, so the application closes before
  // the world can go.
  std::shared_ptr<bootstrap::testing::RuntimeWorld> world =
      std::make_shared<bootstrap::testing::RuntimeWorld>();
  const fs::path entry = world->home() / ".claude" / "skills" / "pdf";
  AppliedPdf pdf;
  CommandHarness harness{world};
};

// A skill whose files were all deleted through an agent's link (its SKILL.md among them): there
// is nothing to keep as a version, which is said as such, and restoring its current version
// brings the files back where the agent's link leads.
TEST_F(LibraryFilesDeleted, ASkillLeftWithoutAFileIsBroughtBackByRestoringItsVersion) {
  // Read before the files are deleted, since afterwards the original text is found nowhere in the
  // agent's folder.
  const std::string manifest = read_file(entry / "SKILL.md");
  const std::string baseline =
      world->text("SELECT id FROM content_versions WHERE reason = 'baseline'");
  ASSERT_FALSE(baseline.empty());
  // fs::remove is true when there was a file to delete, so the assertion also shows that the link
  // led to the expected files.
  ASSERT_TRUE(fs::remove(entry / "SKILL.md"));
  ASSERT_TRUE(fs::remove(entry / "forms.md"));

  CallRecord kept =
      harness.call("save_skill_local_content", R"({"centerId":")" + pdf.center_id + R"("})");
  EXPECT_EQ(kept.code(), "center_content_empty") << format_call(kept);
  CallRecord restored =
      harness.call("restore_skill_version",
                   R"({"centerId":")" + pdf.center_id + R"(","versionId":")" + baseline + R"("})");
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  EXPECT_EQ(read_file(entry / "SKILL.md"), manifest);
  EXPECT_EQ(read_file(entry / "forms.md"), "forms\n");
  // Still one version: with no files there was nothing to keep before the restore, and restoring
  // the current version records no new one.
  EXPECT_EQ(world->text("SELECT CAST(count(*) AS TEXT) FROM content_versions"), "1");
}

// The current version of a skill changed through an agent's link is restored: the change is kept
// as a version of its own first, and the files are as recorded again.
TEST_F(LibraryFilesDeleted, RestoringTheCurrentVersionOfAChangedSkillKeepsTheChangeFirst) {
  // Looked up before the edit, while it is the skill's current version. Nothing is saved in this
  // test, so a further version can come from the restore alone.
  const std::string baseline =
      world->text("SELECT id FROM content_versions WHERE reason = 'baseline'");
  write_file(entry / "forms.md", "edited by mistake\n");
  CallRecord restored =
      harness.call("restore_skill_version",
                   R"({"centerId":")" + pdf.center_id + R"(","versionId":")" + baseline + R"("})");
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  EXPECT_EQ(read_file(entry / "forms.md"), "forms\n");
  // The kept edit is recorded with the same reason as one saved by hand, so callers find both with
  // the same query.
  EXPECT_EQ(world->text("SELECT CAST(count(*) AS TEXT) FROM content_versions WHERE reason = "
                        "'center_changes'"),
            "1");
}

// A script added through an agent's link and made executable stays executable once the change
// is kept as a version, there and in the version; making a file executable later is a change too.
TEST_F(LibraryFilesDeleted, AScriptAddedThroughALinkStaysExecutableWhenKept) {
  // fs::status follows links, so the bit read is that of the file in the library's copy.
  const auto executable = [](const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  write_file(entry / "scripts" / "fix.sh", "#!/bin/sh\necho fixed\n");
  // The add option leaves the other permission bits alone; the default would replace them and take
  // away reading.
  fs::permissions(entry / "scripts" / "fix.sh", fs::perms::owner_exec, fs::perm_options::add);
  const std::string by_center = R"({"centerId":")" + pdf.center_id + R"("})";
  ASSERT_TRUE(harness.call("save_skill_local_content", by_center).resolved);
  EXPECT_TRUE(executable(entry / "scripts" / "fix.sh"));
  EXPECT_FALSE(executable(entry / "forms.md"));

  // No byte of the file changes, just its mode. The skill must still count as modified, or the new
  // bit would not be offered for saving.
  fs::permissions(entry / "forms.md", fs::perms::owner_exec, fs::perm_options::add);
  const json::Value detail = harness.call("skill_detail", by_center).value();
  EXPECT_EQ(detail.find("contentHealth")->as_string(), "modified");
  ASSERT_TRUE(harness.call("save_skill_local_content", by_center).resolved);
  EXPECT_TRUE(executable(entry / "forms.md"));
}

// Before the change is committed, and after it while the version ref is moved.
INSTANTIATE_TEST_SUITE_P(GitSteps, LibraryCrashOfASave,
                         ::testing::Values("commit-tree", "update-ref"));

// The older version of a saved edit is put back from the ledger: cut short while its files are
// read back, or after that while the restore records its version.
class LibraryCrashOfARestore : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryCrashOfARestore, ARestoreCutShortIsMadeAgainAfterTheRestart) {
  auto world = std::make_shared<bootstrap::testing::RuntimeWorld>();
  const fs::path entry = world->home() / ".claude" / "skills" / "pdf";
  AppliedPdf pdf;
  // Refers to the field that add_applied_pdf fills in below; a copy made here would stay empty.
  const std::string& center_id = pdf.center_id;
  {
    CommandHarness harness(world);
    add_applied_pdf(harness, *world, true, pdf);
    if (HasFatalFailure() || IsSkipped()) return;
    write_file(entry / "forms.md", "edited\n");
    // After this save the baseline is no longer the current version, so restoring it has real work
    // to do: the files on disk are the edited ones.
    ASSERT_TRUE(harness.call("save_skill_local_content", R"({"centerId":")" + center_id + R"("})")
                    .resolved);
  }
  const std::string baseline =
      world->text("SELECT id FROM content_versions WHERE reason = 'baseline'");
  // The skill and the version travel as one subject with a slash between them, the form the helper
  // takes apart for a restore.
  ASSERT_TRUE(run_cut_short(*world, "restore", center_id + "/" + baseline, GetParam()));

  CommandHarness harness(world);
  ASSERT_TRUE(harness.build_runtime());
  EXPECT_EQ(
      world->text(
          "SELECT CAST(count(*) AS TEXT) FROM mutations WHERE state IN ('prepared', 'committed') "
          "AND kind <> 'ingest'"),
      "0");
  // At either step the cut-short restore is undone: the files are the edited ones, neither the
  // older version's nor a mixture.
  EXPECT_EQ(read_file(entry / "forms.md"), "edited\n");
  CallRecord restored =
      harness.call("restore_skill_version",
                   R"({"centerId":")" + center_id + R"(","versionId":")" + baseline + R"("})");
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  EXPECT_EQ(read_file(entry / "forms.md"), "forms\n");
  EXPECT_TRUE(
      harness.call("skills_snapshot", "{}").value().find("storageIssues")->as_array().empty());
}

INSTANTIATE_TEST_SUITE_P(GitSteps, LibraryCrashOfARestore,
                         ::testing::Values("cat-file", "commit-tree"));

}  // namespace library_use_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_use_test {

TEST_F(LibraryUse, AnEditMadeThroughAnAgentIsSavedAndTheOlderVersionRestored) {
  const std::string center = applied_pdf();
  // applied_pdf records failures without stopping, so the test ends here when the skill was not
  // set up.
  ASSERT_FALSE(HasFailure());
  const fs::path claude = skills_root("claude-code") / "pdf";
  const fs::path codex = skills_root("codex") / "pdf";
  // Read through the agent's link, so this is the library's copy as applied, ready to be compared
  // after the restores.
  const auto original = tree_of(claude);

  // The user edits the skill where Claude Code reads it, and saves it in the library.
  write_file(claude / "forms.md", "forms v2\n");
  // The edit both changes a file and adds one. Going back must therefore remove extra.md again,
  // not just rewrite forms.md.
  write_file(claude / "extra.md", "new file\n");
  const auto edited = tree_of(claude);
  CallRecord saved =
      harness.call("save_skill_local_content", R"({"centerId":")" + center + R"("})");
  ASSERT_TRUE(saved.resolved) << format_call(saved);
  // Nothing is done for Codex after the save: its link must lead to the saved content without a
  // new application.
  EXPECT_EQ(tree_of(codex), edited);

  const std::string baseline =
      harness.world().text("SELECT id FROM content_versions WHERE reason = 'baseline'");
  CallRecord restored = restore_version(center, baseline);
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  EXPECT_EQ(tree_of(claude), original);
  EXPECT_EQ(tree_of(codex), original);

  // And the saved edit comes back the same way.
  const std::string saved_version =
      harness.world().text("SELECT id FROM content_versions WHERE reason = 'center_changes'");
  // The versions work in both directions, and a restore of the older one must not have dropped the
  // newer.
  CallRecord again = restore_version(center, saved_version);
  ASSERT_TRUE(again.resolved) << format_call(again);
  EXPECT_EQ(tree_of(claude), edited);
  EXPECT_TRUE(
      harness.call("skills_snapshot", "{}").value().find("storageIssues")->as_array().empty());
}

// An edit made through an agent and never saved is not lost to a restore: it is kept as a
// version first, and every version, the one whose folder it was made in included, restores.
TEST_F(LibraryUse, AnUnsavedEditIsKeptAsAVersionBeforeARestore) {
  const std::string center = applied_pdf();
  ASSERT_FALSE(HasFailure());
  const fs::path claude = skills_root("claude-code") / "pdf";
  const fs::path codex = skills_root("codex") / "pdf";
  const auto first = tree_of(claude);
  write_file(claude / "forms.md", "forms v2\n");
  ASSERT_TRUE(
      harness.call("save_skill_local_content", R"({"centerId":")" + center + R"("})").resolved);
  // Three states are kept for comparison: first as applied, saved after the edit through Claude
  // Code, and unsaved after the later edit through Codex.
  const auto saved = tree_of(claude);
  const std::string saved_version =
      harness.world().text("SELECT id FROM content_versions WHERE reason = 'center_changes'");

  // Edited again where Codex reads it, and not saved.
  write_file(codex / "forms.md", "forms v3, not saved\n");
  // A file of its own beside the changed one, so the version kept by the restore has to hold
  // additions too.
  write_file(codex / "notes.md", "mine\n");
  const auto unsaved = tree_of(codex);
  const auto restore = [&](const std::string& version) {
    CallRecord restored = restore_version(center, version);
    EXPECT_TRUE(restored.resolved) << format_call(restored);
  };
  restore(harness.world().text("SELECT id FROM content_versions WHERE reason = 'baseline'"));
  EXPECT_EQ(tree_of(claude), first);
  EXPECT_EQ(tree_of(codex), first);
  // One of the two was saved by hand and the other made by the restore just before it replaced the
  // files.
  EXPECT_EQ(harness.world().text("SELECT CAST(count(*) AS TEXT) FROM content_versions WHERE "
                                 "reason = 'center_changes'"),
            "2");

  restore(saved_version);
  EXPECT_EQ(tree_of(claude), saved);
  // Both edits carry the same reason, so the one kept by the restore is found as the version that
  // is not saved_version.
  restore(
      harness.world().text("SELECT id FROM content_versions WHERE reason = 'center_changes' "
                           "AND id <> '" +
                           saved_version + "'"));
  EXPECT_EQ(tree_of(claude), unsaved);
  EXPECT_EQ(tree_of(codex), unsaved);
  EXPECT_TRUE(
      harness.call("skills_snapshot", "{}").value().find("storageIssues")->as_array().empty());
}

}  // namespace library_use_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_use_test {

// Checks a skill against its source and waits for the check to end; the skill's source state.
persistence::ContentSourceSnapshot checked_source(CommandHarness& harness,
                                                  const std::string& center) {
  // The command's answer means that the check has started, not that it is done, so the state can't
  // be read yet.
  CallRecord started = harness.call("check_skill_source", R"({"centerId":")" + center + R"("})");
  EXPECT_TRUE(started.resolved) << format_call(started);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The check counts as ended when no lease is held any more. Other work holding one would prolong
  // the wait, so this is called with nothing else running. After 30 seconds it gives up and reads
  // whatever state is there, which the caller's checks then judge.
  while (harness.services()->members().leases->held_count() != 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // When the detail can't be read, a default snapshot is returned and no failure is recorded here;
  // the callers' checks of the reason are what notice it.
  auto detail = harness.services()->skill_detail(center);
  return detail ? detail->source : persistence::ContentSourceSnapshot{};
}

// The source did not change: keeping the library's edit and then taking the source's content
// puts the source's files back in the agents' folders, and the edit stays a version.
TEST_F(LibraryUse, AnEditKeptAsAVersionGivesWayToTheUnchangedSource) {
  const std::string center = applied_pdf();
  ASSERT_FALSE(HasFailure());
  const fs::path claude = skills_root("claude-code") / "pdf";
  const fs::path codex = skills_root("codex") / "pdf";
  // Taken from the source folder and not from the agent's link, since the source's files are what
  // the sync has to bring back.
  const auto original = tree_of(home() / "team" / "pdf");
  write_file(claude / "forms.md", "edited\n");
  const auto edited = tree_of(claude);

  // The source is as it was, yet the answer is a conflict: the library's copy was edited, and
  // taking the source's content would replace that edit.
  const auto conflict = checked_source(harness, center);
  EXPECT_EQ(conflict.reason_code.value_or(""), "source_sync_conflict");
  auto preview = harness.services()->preview_source_conflict(center);
  ASSERT_TRUE(preview.has_value());
  // The choice lies in the confirmation: this one stands for saving the library's content as a
  // version first and then syncing.
  CallRecord synced =
      harness.call("sync_skill_source", R"({"centerId":")" + center + R"(","confirmation":")" +
                                            preview->save_center_then_sync_confirmation + R"("})");
  ASSERT_TRUE(synced.resolved) << format_call(synced);
  EXPECT_EQ(tree_of(claude), original);
  EXPECT_EQ(tree_of(codex), original);
  EXPECT_TRUE(skills().find("storageIssues")->as_array().empty());
  auto detail = harness.services()->skill_detail(center);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->source.state, persistence::SourceCheckState::unchanged);

  // The edit was not saved by hand in this test, so a version with this reason shows that the sync
  // kept it.
  CallRecord restored = restore_version(
      center,
      harness.world().text("SELECT id FROM content_versions WHERE reason = 'center_changes'"));
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  EXPECT_EQ(tree_of(codex), edited);
}

TEST_F(LibraryUse, AnEditedSkillWhoseSourceMovedOnKeepsBothAndOutlivesItsSource) {
  const fs::path team = home() / "team";
  write_file(team / "pdf" / "SKILL.md", skill_text("pdf", "The pdf skill."));
  const std::string source_id = add_folder(team);
  ASSERT_TRUE(manage(harness.world().text("SELECT items.id FROM items JOIN sources ON sources.id "
                                          "= items.source_id WHERE sources.provider_id = "
                                          "'local-directory' AND items.name = 'pdf'"))
                  .resolved);
  const std::string center = harness.world().text("SELECT id FROM centers");
  ASSERT_TRUE(
      harness
          .call("command_skill_application",
                R"({"centerId":")" + center + R"(","agentId":"claude-code","command":"enable"})")
          .resolved);
  const fs::path claude = skills_root("claude-code") / "pdf";
  const auto original = tree_of(claude);
  write_file(claude / "mine.md", "my edit\n");
  // Recorded before the source is changed in the next statement. From there on three contents
  // differ: the original, the user's edit and the source's newer text.
  const auto edited = tree_of(claude);
  write_file(team / "pdf" / "SKILL.md", skill_text("pdf", "The pdf skill, better."));

  const auto conflict = checked_source(harness, center);
  // Here the source has really moved on, so the state speaks of an update, and the reason adds
  // that it can't be taken without settling the edit.
  EXPECT_EQ(conflict.state, persistence::SourceCheckState::update_available);
  EXPECT_EQ(conflict.reason_code.value_or(""), "source_sync_conflict");
  auto preview = harness.services()->preview_source_conflict(center);
  ASSERT_TRUE(preview.has_value());
  CallRecord synced =
      harness.call("sync_skill_source", R"({"centerId":")" + center + R"(","confirmation":")" +
                                            preview->save_center_then_sync_confirmation + R"("})");
  ASSERT_TRUE(synced.resolved) << format_call(synced);
  // The two flags report the halves of the operation separately, and both must be set: the edit
  // kept and the source's files taken.
  EXPECT_TRUE(synced.value().find("centerSaved")->as_bool());
  EXPECT_TRUE(synced.value().find("sourceSynced")->as_bool());
  EXPECT_EQ(tree_of(claude), tree_of(team / "pdf"));

  // Every state the skill went through can be had back.
  for (const auto& [reason, expected] :
       {std::pair{"center_changes", edited}, std::pair{"baseline", original}}) {
    const std::string version = harness.world().text(
        "SELECT id FROM content_versions WHERE reason = '" + std::string(reason) + "'");
    CallRecord restored =
        harness.call("restore_skill_version",
                     R"({"centerId":")" + center + R"(","versionId":")" + version + R"("})");
    ASSERT_TRUE(restored.resolved) << reason << " " << format_call(restored);
    EXPECT_EQ(tree_of(claude), expected) << reason;
  }

  // Without its source the skill stays in the library and with the agent.
  CallRecord gone =
      harness.call("remove_source", R"({"sourceId":")" + source_id + R"(","confirmed":true})");
  ASSERT_TRUE(gone.resolved) << format_call(gone);
  EXPECT_EQ(skills().find("total")->as_unsigned(), 1u);
  EXPECT_EQ(tree_of(claude), original);
  EXPECT_EQ(harness.call("check_skill_source", R"({"centerId":")" + center + R"("})").code(),
            "source_not_associated");

  // Removing it takes its link out of the agent's folder and nothing else.
  write_file(skills_root("claude-code") / "own" / "SKILL.md", skill_text("own", "Mine."));
  // Taken after the user's own skill is added beside the link, so the removal is confirmed with
  // that folder already there.
  auto removal = harness.services()->preview_skill_removal(center);
  ASSERT_TRUE(removal.has_value());
  CallRecord removed =
      harness.call("remove_skill", R"({"centerId":")" + center + R"(","confirmation":")" +
                                       removal->confirmation + R"("})");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_EQ(skills().find("total")->as_unsigned(), 0u);
  // The comparison covers the agent's whole skills folder: the link is gone and the user's skill
  // is the one thing left.
  EXPECT_EQ(tree_of(skills_root("claude-code")),
            (std::map<std::string, std::string>{{"own", "[dir]"},
                                                {"own/SKILL.md", skill_text("own", "Mine.")}}));
}

}  // namespace library_use_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_use_test {

TEST_F(LibraryUse, AnAgentsCopyOfASkillWithAScriptIsRecognisedAsTheSame) {
  const fs::path team = home() / "team";
  write_file(team / "deploy" / "SKILL.md", skill_text("deploy", "Deploys."));
  write_file(team / "deploy" / "run.sh", "#!/bin/sh\n");
  // Made executable before the folder is copied, so that the agent's copy has the bit as well.
  // With different modes the two would not be the same skill.
  fs::permissions(team / "deploy" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  // The parent must exist, as fs::copy makes the last folder of the path but not the ones above
  // it.
  fs::create_directories(skills_root("claude-code"));
  fs::copy(team / "deploy", skills_root("claude-code") / "deploy", fs::copy_options::recursive);
  add_folder(team);
  ASSERT_TRUE(manage(harness.world().text("SELECT items.id FROM items JOIN sources ON sources.id "
                                          "= items.source_id WHERE sources.provider_id = "
                                          "'local-directory' AND items.name = 'deploy'"))
                  .resolved);
  CallRecord applied =
      harness.call("command_skill_application",
                   R"({"centerId":")" + harness.world().text("SELECT id FROM centers") +
                       R"(","agentId":"claude-code","command":"enable"})");
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  // A copy that is not recognised would be refused as an occupied place. Here it gives way to the
  // library's link, and the comparison after it shows that the script is still executable through
  // that link.
  EXPECT_TRUE(fs::is_symlink(skills_root("claude-code") / "deploy"));
  EXPECT_EQ(tree_of(skills_root("claude-code") / "deploy"), tree_of(team / "deploy"));
}

TEST_F(LibraryUse, AnAgentsOwnFolderSetAsideForTheLibraryComesBackWhole) {
  harness.world().add_skill("center-pdf", "pdf");
  const fs::path entry = skills_root("claude-code") / "pdf";
  // A byte order mark and Windows line ends: a copy that went through text handling would lose one
  // or the other.
  write_file(entry / "SKILL.md", "\xEF\xBB\xBF---\r\nname: pdf\r\ndescription: Mine.\r\n---\r\n");
  write_file(entry / "scripts" / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(entry / "scripts" / "run.sh", fs::perms::owner_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  write_file(entry / "docs" / "说明.md", "中文\n");
  std::string bytes;
  // The 256 byte values in order, over and over, so zero bytes and line ends are included and a
  // shortened file would be noticed.
  for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<char>(i % 256));
  write_file(entry / "data.bin", bytes);
  // An empty folder holds no file that would bring it along, so it has to be recorded and made
  // again for its own sake.
  fs::create_directories(entry / "empty");
  const auto own = tree_of(entry);

  // Settles the conflict with the library skill; the id of the original it set aside.
  auto use_library = [&]() -> std::string {
    // The preview hands out a token for each way of settling the conflict, and the one for the
    // library's content must be sent back with the choice. A new request id is made on each call,
    // because this runs twice and a used id would belong to the first request.
    CallRecord previewed = harness.call("preview_agent_conflict",
                                        R"({"centerId":"center-pdf","agentId":"claude-code"})");
    EXPECT_TRUE(previewed.resolved) << format_call(previewed);
    if (!previewed.resolved) return {};
    CallRecord resolved = harness.call(
        "resolve_agent_conflict",
        R"({"request":{"centerId":"center-pdf","agentId":"claude-code","choice":"use_center",)"
        R"("previewToken":")" +
            previewed.value().find("useCenterToken")->as_string() + R"(","requestId":")" +
            base::Uuid::new_v4().to_string() + R"("}})");
    EXPECT_TRUE(resolved.resolved) << format_call(resolved);
    EXPECT_TRUE(fs::is_symlink(entry));
    // Nothing is removed here. The removal's preview lists the originals that were set aside,
    // which is how the test learns the id; an empty answer is left for the caller to assert on.
    auto removal = harness.services()->preview_skill_removal("center-pdf");
    if (!removal || removal->original_contents.empty()) return {};
    return removal->original_contents.front().id;
  };

  std::string original = use_library();
  ASSERT_FALSE(original.empty());
  // Restoring takes two steps as well: the preview gives a confirmation, and the request sends it
  // back with the original's id.
  CallRecord previewed = harness.call("preview_agent_original_restore",
                                      R"({"centerId":"center-pdf","agentId":"claude-code",)"
                                      R"("originalId":")" +
                                          original + R"("})");
  ASSERT_TRUE(previewed.resolved) << format_call(previewed);
  CallRecord restored = harness.call(
      "restore_agent_original",
      R"({"request":{"centerId":"center-pdf","agentId":"claude-code","originalId":")" + original +
          R"(","confirmation":")" + previewed.value().find("confirmation")->as_string() +
          R"(","requestId":")" + base::Uuid::new_v4().to_string() + R"("}})");
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  // tree_of compares bytes, run bits and empty folders, so the folder must come back as a real one
  // and not as a link to a stored copy.
  EXPECT_EQ(tree_of(entry), own);

  // Written out to a folder of the user's choosing instead, it is just as whole.
  original = use_library();
  // The first original has gone back to the agent, so settling the conflict a second time sets the
  // folder aside anew, and the id has to be read again.
  ASSERT_FALSE(original.empty());
  const fs::path destination = home() / "kept-pdf";
  CallRecord exported =
      harness.call("export_agent_original",
                   R"({"request":{"centerId":"center-pdf","originalId":")" + original +
                       R"(","destination":)" + json_string(destination.string()) +
                       R"(,"requestId":")" + base::Uuid::new_v4().to_string() + R"("}})");
  ASSERT_TRUE(exported.resolved) << format_call(exported);
  EXPECT_EQ(tree_of(destination), own);
}

}  // namespace library_use_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_use_test {

TEST_F(LibraryUse, WhatTheUserPutInPlaceOfALinkOutlivesItsSkill) {
  harness.world().add_skill("c-pdf", "pdf");
  // OpenClaw is left out, so its line has no application from the start, and Claude Code's is the
  // one that is left untouched.
  for (const std::string agent : {"claude-code", "codex", "opencode"}) {
    ASSERT_TRUE(harness
                    .call("command_skill_application",
                          R"({"centerId":"c-pdf","agentId":")" + agent + R"(","command":"enable"})")
                    .resolved);
  }
  // The user swaps Codex's link for a folder of their own and points OpenCode's elsewhere.
  fs::remove(skills_root("codex") / "pdf");
  write_file(skills_root("codex") / "pdf" / "SKILL.md", skill_text("pdf", "Mine."));
  // fs::remove takes away the link itself and not the folder it leads to, so the library's copy
  // stays whole for Claude Code.
  fs::remove(skills_root("opencode") / "pdf");
  write_file(home() / "elsewhere" / "SKILL.md", skill_text("pdf", "Elsewhere."));
  fs::create_symlink(home() / "elsewhere", skills_root("opencode") / "pdf");
  const auto before = tree_of(home());

  // Turning the skill off for them ends the application and leaves their things be.
  for (const std::string agent : {"codex", "opencode"}) {
    CallRecord disabled =
        harness.call("command_skill_application",
                     R"({"centerId":"c-pdf","agentId":")" + agent + R"(","command":"disable"})");
    ASSERT_TRUE(disabled.resolved) << agent << " " << format_call(disabled);
  }
  // Turning the skill off must not remove what now stands under its name, as neither entry is the
  // link the application made. Claude Code's link is part of the comparison too.
  EXPECT_EQ(tree_of(home()), before);
  const json::Value view = skills();
  // One line per agent, OpenClaw's included. The relation must hold for claude-code alone: it was
  // ended for the two others and not begun for the fourth.
  for (const auto& line : view.find("skills")->as_array()[0].find("applications")->as_array()) {
    const std::string agent = line.find("agent")->find("id")->as_string();
    EXPECT_EQ(line.find("application")->find("relationExists")->as_bool(), agent == "claude-code")
        << agent;
  }

  auto removal = harness.services()->preview_skill_removal("c-pdf");
  ASSERT_TRUE(removal.has_value());
  CallRecord removed = harness.call(
      "remove_skill", R"({"centerId":"c-pdf","confirmation":")" + removal->confirmation + R"("})");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  auto after = tree_of(home());
  auto expected = before;
  // One erase is enough, since tree_of records a link as a single entry and doesn't list what lies
  // behind it.
  expected.erase(".claude/skills/pdf");
  EXPECT_EQ(after, expected);
}

TEST_F(LibraryUse, AnEditMadeThroughALinkAfterARemovalsPreviewStopsTheRemoval) {
  const std::string center = applied_pdf();
  const std::string item = pdf_item();
  const fs::path link = skills_root("claude-code") / "pdf";
  // The object is left open on purpose of its two uses: the preview closes it with a brace, and
  // take_out adds a confirmation first.
  const std::string release =
      R"({"changes":[{"item_id":)" + json_string(item) + R"(,"decision":"ignored"}])";
  // Gives JSON text with its quotes, ready to be joined in. A refused preview gives an empty text,
  // so the request can still be read and the refusal comes from the command.
  auto confirmation_of = [](const CallRecord& preview) {
    return preview.resolved ? json_string(preview.value().find("confirmation")->as_string())
                            : std::string("\"\"");
  };
  auto remove = [&](const std::string& confirmation) {
    return harness.call("remove_skill",
                        R"({"centerId":")" + center + R"(","confirmation":)" + confirmation + "}");
  };
  auto take_out = [&](const std::string& confirmation) {
    return harness.call("set_discovery_decisions",
                        release + R"(,"confirmation":)" + confirmation + "}");
  };

  // The agent works in the skill while each dialog is open: what it wrote, through its link, is
  // in the library's copy the removal would delete.
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"SKILL.md", read_file(link / "SKILL.md") + "A note the agent added.\n"},
      {"agent-notes.md", "written after the preview\n"},
  };
  // The first edit changes a file the preview knew and the second adds one it didn't. A check that
  // looked at the listed files alone would miss the second.
  for (const auto& [file, text] : edits) {
    // Both previews are taken before the write, so one edit makes both of them stale. They are
    // taken again in each round, because those of the first round are used up by its edit.
    CallRecord skill_preview =
        harness.call("preview_skill_removal", R"({"centerId":")" + center + R"("})");
    CallRecord decision_preview = harness.call("preview_discovery_decisions", release + "}");
    ASSERT_TRUE(skill_preview.resolved) << format_call(skill_preview);
    ASSERT_TRUE(decision_preview.resolved) << format_call(decision_preview);
    write_file(link / file, text);

    CallRecord removed = remove(confirmation_of(skill_preview));
    EXPECT_FALSE(removed.resolved);
    EXPECT_NE(format_call(removed).find("preview_stale"), std::string::npos)
        << file << " " << format_call(removed);
    CallRecord taken_out = take_out(confirmation_of(decision_preview));
    EXPECT_FALSE(taken_out.resolved);
    EXPECT_NE(format_call(taken_out).find("preview_stale"), std::string::npos)
        << file << " " << format_call(taken_out);
    // Neither refused removal may have touched the files: the agent's text is still there to be
    // read through its link.
    EXPECT_EQ(read_file(link / file), text);
  }

  // Looked at again, the removal goes.
  CallRecord preview = harness.call("preview_skill_removal", R"({"centerId":")" + center + R"("})");
  // The same edits no longer matter, because this confirmation was given with them in place.
  CallRecord removed = remove(confirmation_of(preview));
  EXPECT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(LibraryUse, ASkillWhoseStoredFolderWasRemovedByHandCanBeWithdrawnAndRemoved) {
  const std::string center = applied_pdf();
  const fs::path claude = skills_root("claude-code") / "pdf";
  const fs::path codex = skills_root("codex") / "pdf";
  // Removes the folder the link leads to, which is the library's stored copy. Both agents' links
  // stay behind and now lead nowhere.
  fs::remove_all(fs::read_symlink(claude));
  const auto team = tree_of(home() / "team");
  // The answer is handed back unjudged, as the first use expects a refusal and the second a
  // success.
  auto command = [&](const char* agent, const char* what) {
    return harness.call("command_skill_application", R"({"centerId":")" + center +
                                                         R"(","agentId":")" + agent +
                                                         R"(","command":")" + what + R"("})");
  };

  // Linking to it again needs the content; the answer says what is missing.
  CallRecord repaired = command("claude-code", "enable");
  EXPECT_FALSE(repaired.resolved);
  EXPECT_NE(format_call(repaired).find("center_content_missing"), std::string::npos)
      << format_call(repaired);
  // Taking a link away does not.
  CallRecord withdrawn = command("codex", "disable");
  ASSERT_TRUE(withdrawn.resolved) << format_call(withdrawn);
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex)));
  // is_symlink looks at the entry itself, so it is true for a link whose target is gone. Turning
  // the skill off for Codex must leave Claude Code's link alone.
  EXPECT_TRUE(fs::is_symlink(claude));

  CallRecord preview = harness.call("preview_skill_removal", R"({"centerId":")" + center + R"("})");
  ASSERT_TRUE(preview.resolved) << format_call(preview);
  // The removal has to work without the stored folder: it takes the remaining link and the
  // library's entry away and leaves the source folder as it was.
  CallRecord removed = harness.call(
      "remove_skill", R"({"centerId":")" + center + R"(","confirmation":)" +
                          json_string(preview.value().find("confirmation")->as_string()) + "}");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude)));
  EXPECT_TRUE(skills().find("skills")->as_array().empty());
  EXPECT_EQ(tree_of(home() / "team"), team);

  // Taken in again from its source, it is whole.
  ASSERT_TRUE(manage(pdf_item()).resolved);
  const std::string again = harness.world().text("SELECT id FROM centers");
  ASSERT_TRUE(
      harness
          .call("command_skill_application",
                R"({"centerId":")" + again + R"(","agentId":"claude-code","command":"enable"})")
          .resolved);
  EXPECT_EQ(read_file(claude / "forms.md"), "forms v1\n");
}

// Two skills of one content live on one stored folder. An edit made through the first skill's
// link is kept as the second skill's version; restoring the second skill's first version then
// meets the first skill's edits in that folder, and says they are the other skill's to keep
// first. Once kept, the restore goes, with the first version's files.
TEST_F(LibraryUse, ARestoreOntoAFolderAnotherSkillEditedAsksToKeepThatSkillsChangesFirst) {
  const fs::path a = home() / "twin-a";
  const fs::path b = home() / "twin-b";
  // Both folders get this very text, so twin-two's file calls itself twin-one as well. Equal
  // contents are what puts the two skills on one stored folder.
  const std::string text =
      "---\nname: twin-one\ndescription: A twin skill.\n---\n# twin-one\n\nBody of twin-one.\n";
  for (const fs::path& folder : {a / "twin-one", b / "twin-two"}) {
    write_file(folder / "SKILL.md", text);
    write_file(folder / "ref-0.md", "reference number 0.\n");
    write_file(folder / "ref-1.md", "reference number 1.\n");
  }
  add_folder(a);
  add_folder(b);
  for (const char* name : {"twin-one", "twin-two"}) {
    // Looked up by the folder's path, which differs between the two where the text inside doesn't.
    // Managed, they appear in the library as twin-one and twin-two.
    const std::string item = harness.world().text(
        std::string("SELECT items.id FROM items WHERE items.relative_path = '") + name + "'");
    CallRecord managed = manage(item);
    ASSERT_TRUE(managed.resolved) << format_call(managed);
  }
  const std::string one = harness.world().text("SELECT id FROM centers WHERE name = 'twin-one'");
  const std::string two = harness.world().text("SELECT id FROM centers WHERE name = 'twin-two'");
  for (const std::string& center : {one, two}) {
    CallRecord applied = harness.call(
        "command_skill_application",
        R"({"centerId":")" + center + R"(","agentId":"claude-code","command":"enable"})");
    ASSERT_TRUE(applied.resolved) << format_call(applied);
  }
  {
    // Appended through twin-one's link. As the stored folder is shared, the line can be read
    // through twin-two's link too, although that skill was not edited.
    std::ofstream edit(skills_root("claude-code") / "twin-one" / "ref-0.md", std::ios::app);
    edit << "edited\n";
  }
  // Saved for the second skill on purpose of the case: its version now holds the edit, while the
  // first skill's own record still doesn't.
  CallRecord saved = harness.call("save_skill_local_content", R"({"centerId":")" + two + R"("})");
  ASSERT_TRUE(saved.resolved) << format_call(saved);
  // The earliest version is the content as taken in, without the added line. The condition on
  // center_id is needed, since both skills have versions.
  const std::string first =
      harness.world().text("SELECT id FROM content_versions WHERE center_id = '" + two +
                           "' ORDER BY created_at LIMIT 1");
  // Putting the older files back would overwrite the shared folder while it holds an edit the
  // first skill has not kept, so the restore is refused.
  CallRecord refused = restore_version(two, first);
  EXPECT_EQ(refused.code(), "version_artifact_shared_edited") << format_call(refused);

  CallRecord kept = harness.call("save_skill_local_content", R"({"centerId":")" + one + R"("})");
  ASSERT_TRUE(kept.resolved) << format_call(kept);
  CallRecord restored = restore_version(two, first);
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  // The two skills go separate ways from here: the second has its source's files again, and the
  // check below shows that the first still has its edit.
  EXPECT_EQ(tree_of(skills_root("claude-code") / "twin-two"), tree_of(b / "twin-two"));
  EXPECT_NE(tree_of(skills_root("claude-code") / "twin-one"), tree_of(a / "twin-one"));
}

}  // namespace library_use_test
}  // namespace corvane::shell
