// Skill placement and skill sources of the built-in agents, with real agent folders.
#include <gtest/gtest.h>

#include "corvane/extension_runtime/contracts/agent_identity.hpp"
#include "corvane/json/reader.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace skills_test {

namespace er = corvane::extension_runtime;

// All three values are escaped by quote, so names with control characters or NUL still form valid
// JSON and reach the guest's own checks.
std::string target_input(std::string_view home, std::string_view name,
                         std::string_view artifact = "/data/content/abc") {
  return "{\"artifactPath\":" + quote(artifact) + ",\"home\":" + quote(home) +
         ",\"skillName\":" + quote(name) + "}";
}

TEST(SkillTarget, PlansTheEntryInsideEachAgentsSkillsRoot) {
  // Roots are relative to the home and have no slash at either end; the checks below add the
  // separators. One of them lies under .config, so a root cannot be derived from the agent's id
  // alone.
  const std::vector<std::pair<std::string, std::string>> agents = {
      {"agent.claude-code", ".claude/skills"},
      {"agent.codex", ".codex/skills"},
      {"agent.opencode", ".config/opencode/skills"},
      {"agent.openclaw", ".openclaw/skills"}};
  for (const auto& [id, root] : agents) {
    CORVANE_REQUIRE_GUEST(guest, id);
    // The home is a fixed path instead of a TempHome, so the expected plan is worked out from the
    // request's text alone.
    auto plan = er::deserialize_agent_entry_plan(
        guest.answer("skill-target", target_input("/home/ada", "pdf-tools")));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->agent_id, id.substr(6));
    EXPECT_EQ(plan->home_path, "/home/ada");
    EXPECT_EQ(plan->root_path, "/home/ada/" + root);
    EXPECT_EQ(plan->entry_path, "/home/ada/" + root + "/pdf-tools");
    EXPECT_EQ(plan->target_path, "/data/content/abc");
    // The plan has to ask for the skills root to be created, as an agent may not have one yet.
    EXPECT_TRUE(plan->create_root);
  }
}

TEST(SkillTarget, RefusesRelativePathsAndNamesThatAreNotOneSafeSegment) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  struct Case {
    std::string input;
    std::string error;
  };
  // Each of the first seven rows spoils a single value and keeps the others good, so the expected
  // code cannot come from another check. The last row leaves out two keys, which counts as bad
  // arguments and not as a bad path or name.
  for (const Case& c : std::vector<Case>{
           {target_input("home/ada", "x"), "invalid_path"},
           {target_input("/home/ada", "x", "content/abc"), "invalid_path"},
           {target_input("/home/ada", ""), "unsafe_skill_name"},
           {target_input("/home/ada", ".."), "unsafe_skill_name"},
           {target_input("/home/ada", "a/b"), "unsafe_skill_name"},
           {target_input("/home/ada", "a\\b"), "unsafe_skill_name"},
           {target_input("/home/ada", "a\nb"), "unsafe_skill_name"},
           {"{\"home\":\"/home/ada\"}", "invalid_arguments"},
       }) {
    auto outcome = guest.run("skill-target", c.input);
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected) << c.input;
    EXPECT_EQ(outcome.text, c.error) << c.input;
  }
}

// The guests scan text 16 bytes a step and the rest in one more load, so a character that
// matters is found wherever it falls: in a step, in the rest of a long text or of a short one.
// Paths of every length up to 40 with a character JSON escapes (or a plain one) first, in the
// middle or last come back byte for byte, and a name is refused for a character it may not
// hold at any of those places.
TEST(SkillTarget, FindsWhatMattersAtEveryPlaceOfTextsOfEveryLength) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  // The plain "a" is the control case. The last entry is one character of two bytes, so with it
  // the path comes out one byte longer than with the others.
  const std::vector<std::string> escaped = {"a",    "\"",   "\\",      "\n", std::string(1, '\x01'),
                                            "\x1f", "\x7f", "\xc3\xa9"};
  // NUL is built with a count because the literal "\0" would convert to an empty string, and the
  // replace below would then delete a letter instead of planting the character.
  const std::vector<std::string> unsafe = {"/", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f"};
  // Forty bytes make two full 16-byte steps and a rest of eight, so the lengths cover texts
  // shorter than a step, exact multiples and every size of rest.
  for (std::size_t length = 1; length <= 40; ++length) {
    // First, middle and last place: 0, 20 and 39 for length 40. For length 1 all three are 0,
    // which just repeats the same check.
    for (std::size_t place : {std::size_t{0}, length / 2, length - 1}) {
      for (const std::string& c : escaped) {
        std::string artifact = "/" + std::string(length, 'x');
        // The offset of one skips the leading slash, which must stay for the path to count as
        // absolute.
        artifact.replace(1 + place, 1, c);
        auto plan = er::deserialize_agent_entry_plan(
            guest.answer("skill-target", target_input("/home/ada", "pdf", artifact)));
        ASSERT_TRUE(plan.has_value()) << plan.error();
        EXPECT_EQ(plan->target_path, artifact) << length << " " << place;
      }
      std::string name(length, 'n');
      // A dot is allowed beside other characters, wherever it stands. Short names are left alone,
      // since a single letter replaced by a dot would give the name ".".
      if (length > 2) name[place] = '.';
      auto plan = er::deserialize_agent_entry_plan(
          guest.answer("skill-target", target_input("/home/ada", name)));
      ASSERT_TRUE(plan.has_value()) << plan.error();
      EXPECT_EQ(plan->entry_path, "/home/ada/.claude/skills/" + name);
      // Every entry is one byte, so the bad name keeps its length and the character sits exactly
      // at `place`.
      for (const std::string& c : unsafe) {
        std::string bad(length, 'n');
        bad.replace(place, 1, c);
        auto outcome = guest.run("skill-target", target_input("/home/ada", bad));
        EXPECT_EQ(outcome.text, "unsafe_skill_name") << length << " " << place;
      }
    }
  }
}

// The skill-sources answer as (kind, root, name, filter, skillsPrefix) rows.
std::vector<std::vector<std::string>> source_rows(const std::string& answer,
                                                  const std::string& agent_id) {
  auto value = json::parse_value(answer);
  // An EXPECT and not an ASSERT, because the fatal macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(value.has_value());
  std::vector<std::vector<std::string>> rows;
  // With no rows, the caller's own comparison then fails as well, so an answer that is not an
  // array does not slip through.
  if (!value || !value->is_array()) return rows;
  for (const auto& entry : value->as_array()) {
    EXPECT_EQ(entry.find("agentId")->as_string(), agent_id);
    auto text = [&](std::string_view key) {
      const json::Value* v = entry.find(key);
      // A key that is absent or not a string reads as "-", which lets a row state that a source
      // has no skillsPrefix.
      return v && v->is_string() ? v->as_string() : std::string("-");
    };
    rows.push_back(
        {text("kind"), text("root"), text("name"), text("filter"), text("skillsPrefix")});
  }
  return rows;
}

std::string home_input(const TempHome& home) { return "{\"home\":" + quote(home.text()) + "}"; }

TEST(SkillSources, NameTheAgentFolderAndTheSystemAndPluginFoldersThatExist) {
  TempHome home;
  std::string h = home.text();
  {
    CORVANE_REQUIRE_GUEST(guest, "agent.codex");
    // The list holds the folders the host grants to the guest, here just the agent's own.
    TestHost host{{home.path() / ".codex"}};
    auto rows = source_rows(guest.answer("skill-sources", home_input(home), host), "codex");
    EXPECT_EQ(rows,
              (std::vector<std::vector<std::string>>{
                  {"user", h + "/.codex", "Codex", "agent_user", "skills/"},
                  {"system", h + "/.codex/skills/.system", "Codex system directory", "all", "-"}}));
    // The same guest and host are asked again after the folder is made. The third row must now
    // appear, so the answer has to follow the disk on each call.
    fs::create_directories(home.path() / ".codex/plugins");
    rows = source_rows(guest.answer("skill-sources", home_input(home), host), "codex");
    // Stops the test before rows[2] is read from a shorter vector.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], (std::vector<std::string>{"official_plugin", h + "/.codex/plugins",
                                                 "codex plugins", "all", "-"}));
  }
  {
    CORVANE_REQUIRE_GUEST(guest, "agent.openclaw");
    TestHost host{{home.path() / ".openclaw"}};
    // Made before the one call in this block, so the plugin row is expected at once; there is no
    // system row for this agent.
    fs::create_directories(home.path() / ".openclaw/plugin-skills");
    auto rows = source_rows(guest.answer("skill-sources", home_input(home), host), "openclaw");
    EXPECT_EQ(
        rows,
        (std::vector<std::vector<std::string>>{
            {"user", h + "/.openclaw", "OpenClaw", "agent_user", "skills/"},
            {"official_plugin", h + "/.openclaw/plugin-skills", "openclaw plugins", "all", "-"}}));
  }
  {
    CORVANE_REQUIRE_GUEST(guest, "agent.opencode");
    // No host is passed, and the agent folder is still named.
    auto rows = source_rows(guest.answer("skill-sources", home_input(home)), "opencode");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"user", h + "/.config/opencode", "OpenCode", "agent_user", "skills/"}}));
  }
}

TEST(SkillSources, OfferClaudePluginsThatAreEnabledAndInstalled) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  TempHome home;
  fs::path cache = home.path() / "plugin-cache";
  fs::path review_old = cache / "review/1.0.0";
  fs::path review = cache / "review/1.1.0";
  fs::path docs = cache / "docs/2.0.0";
  fs::path disabled = cache / "disabled/1.0.0";
  // These four folders exist on disk; "nowhere", used further down, is deliberately never made.
  for (const auto& dir : {review_old, review, docs, disabled}) fs::create_directories(dir);
  // Only this plugin has a manifest, so its row shows the manifest's name, "Code Review". The docs
  // plugin has none and is shown by the part of its key before the "@".
  write_file(review / ".claude-plugin/plugin.json", "{\"name\":\"Code Review\",\"version\":\"1\"}");
  // Three entries must give no row, each for its own reason: "disabled" is switched off, "missing"
  // has no install record, and "gone" has a record whose folder does not exist.
  write_file(home.path() / ".claude/settings.json",
             "{\"model\":\"x\",\"enabledPlugins\":{\"review@official\":true,\"docs@official\":"
             "true,\"disabled@official\":false,\"missing@official\":true,\"gone@official\":true}}");
  // "review" has two installs. The expected one is the second, which is both the later in the list
  // and the higher version. "empty" has a record without installs and is not enabled either.
  write_file(home.path() / ".claude/plugins/installed_plugins.json",
             "{\"version\":2,\"plugins\":{"
             "\"review@official\":[{\"scope\":\"user\",\"installPath\":" +
                 quote(review_old.string()) +
                 "},{\"scope\":\"user\",\"installPath\":" + quote(review.string()) +
                 "}],"
                 "\"docs@official\":[{\"installPath\":" +
                 quote(docs.string()) +
                 "}],"
                 "\"disabled@official\":[{\"installPath\":" +
                 quote(disabled.string()) +
                 "}],"
                 "\"empty@official\":[],"
                 "\"gone@official\":[{\"installPath\":" +
                 quote((cache / "nowhere").string()) + "}]}}");
  // The plugin roots the host grants: the agent folder and the current installs.
  TestHost host{{home.path() / ".claude", review, docs, disabled}};
  auto rows = source_rows(guest.answer("skill-sources", home_input(home), host), "claude-code");
  // The agent folder comes first, then the plugins. Rows are compared in order, so a change of
  // order fails the test too.
  EXPECT_EQ(rows,
            (std::vector<std::vector<std::string>>{
                {"user", home.text() + "/.claude", "Claude Code", "agent_user", "skills/"},
                {"official_plugin", review.string(), "Code Review official plugin", "all", "-"},
                {"official_plugin", docs.string(), "docs official plugin", "all", "-"}}));
}

TEST(SkillSources, WithoutPluginFilesOfferOnlyTheAgentFolder) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  TempHome home;
  // Settings that do not parse must count as having no plugins and not make the whole answer fail;
  // the install list is absent altogether.
  write_file(home.path() / ".claude/settings.json", "{ not json");
  TestHost host{{home.path() / ".claude"}};
  auto rows = source_rows(guest.answer("skill-sources", home_input(home), host), "claude-code");
  EXPECT_EQ(rows.size(), 1u);
  // A bad home, by contrast, is refused outright, with the same host.
  auto outcome = guest.run("skill-sources", "{\"home\":\"relative\"}", host);
  EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected);
}

}  // namespace skills_test
}  // namespace corvane::extensions::testing
