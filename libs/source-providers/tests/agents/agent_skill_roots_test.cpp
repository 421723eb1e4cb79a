/*
 * Checks how agents' answers about their skill folders become one ordered list of roots. Except in
 * the last test, agent_skill_roots gets a temporary home and pairs of agent id and optional JSON
 * answer, so no agent component takes part. Small helpers write an entry as JSON text, parse it,
 * and cut the resulting roots down to the fields worth comparing. The last test sends the built-in
 * agents through agent_filesystem_roots, which ties the same order to real folder names.
 */
#include "corvane/source_providers/agents/agent_skill_roots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/builtin_agents.hpp"
#include "../test_support.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::source_providers {
namespace agent_skill_roots_test {

namespace fs = std::filesystem;
using testing::TempDir;

// EXPECT is used because ASSERT cannot return from a function with a result. Bad JSON marks the
// test as failed and goes on with a default Value.
json::Value parsed(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// The arguments are pasted in without escaping, so they must already be valid JSON string content.
// extra follows the closing quote of the name and has to bring its own leading comma.
std::string entry(const std::string& agent, const std::string& kind, const std::string& root,
                  const std::string& name, const std::string& extra = "") {
  return R"({"agentId":")" + agent + R"(","kind":")" + kind + R"(","root":")" + root +
         R"(","name":")" + name + "\"" + extra + "}";
}

// Paths are left out because many depend on the temporary home; the tests compare them separately.
struct Listed {
  std::string name;
  AgentSourceKind kind;
  std::optional<std::string> agent_id;
  std::optional<std::string> skills_prefix;

  friend bool operator==(const Listed&, const Listed&) = default;
};

std::vector<Listed> listed(const std::vector<AgentSkillRoot>& roots) {
  std::vector<Listed> out;
  for (const AgentSkillRoot& root : roots) {
    out.push_back({root.name, root.kind, root.agent_id, root.skills_prefix});
  }
  return out;
}

TEST(AgentSkillRoots, WithoutAgentsOnlyTheSharedFolderIsListedEvenWhenItIsMissing) {
  TempDir home;
  // .agents/skills has not been created at this point, and its root is still expected.
  auto roots = agent_skill_roots(home.path(), {});
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, AgentSourceKind::shared);
  EXPECT_EQ(roots[0].name, "Shared skills directory");
  EXPECT_EQ(roots[0].name_key, "discovery.sharedSkillsDirectory");
  EXPECT_EQ(roots[0].root, home.path() / ".agents/skills");
  EXPECT_EQ(roots[0].path_text, home.str() + "/.agents/skills");
  EXPECT_FALSE(roots[0].agent_id.has_value());

  // Made canonical through a link on the way.
  home.mkdir("real-agents");
  // .agents now leads to real-agents, but skills is still missing below it. The expected path
  // resolves the part that exists and keeps the rest as written.
  home.symlink(home.str() + "/real-agents", ".agents");
  EXPECT_EQ(agent_skill_roots(home.path(), {})[0].path_text, home.str() + "/real-agents/skills");
}

TEST(AgentSkillRoots, EntriesThatBreakARuleAreSkipped) {
  struct Case {
    std::string entry;
    bool kept;
    std::optional<std::string> prefix;
  };
  // The pair handed in below names codex, which is why an entry for claude-code is dropped. With
  // the filter agent_user a prefix must be present, must not start with a slash and must not
  // contain two dots in a row, so even "a..b/" fails. An empty prefix is kept as an empty string,
  // distinct from none, and under another filter the prefix is ignored.
  const std::vector<Case> cases = {
      {entry("codex", "user", "/a", "kept"), true, std::nullopt},
      {entry("claude-code", "user", "/a", "other agent"), false, std::nullopt},
      {entry("codex", "user", "a/b", "relative"), false, std::nullopt},
      {entry("codex", "user", "\\\\a", "backslash"), false, std::nullopt},
      {R"({"agentId":"codex","root":"/a","name":"no kind"})", false, std::nullopt},
      {R"({"agentId":"codex","kind":3,"root":"/a","name":"kind number"})", false, std::nullopt},
      {entry("codex", "User", "/a", "kind case"), false, std::nullopt},
      {R"({"agentId":"codex","kind":"user","root":"/a"})", false, std::nullopt},
      {entry("codex", "user", "/a", "no prefix", R"(,"filter":"agent_user")"), false, std::nullopt},
      {entry("codex", "user", "/a", "slash", R"(,"filter":"agent_user","skillsPrefix":"/s")"),
       false, std::nullopt},
      {entry("codex", "user", "/a", "dots", R"(,"filter":"agent_user","skillsPrefix":"a..b/")"),
       false, std::nullopt},
      {entry("codex", "user", "/a", "backslash prefix",
             R"(,"filter":"agent_user","skillsPrefix":"\\s")"),
       true, "\\s"},
      {entry("codex", "user", "/a", "empty prefix", R"(,"filter":"agent_user","skillsPrefix":"")"),
       true, ""},
      {entry("codex", "user", "/a", "other filter", R"(,"filter":"all","skillsPrefix":"skills/")"),
       true, std::nullopt},
      {"7", false, std::nullopt},
  };
  TempDir home;
  for (const Case& c : cases) {
    // A good entry follows the tested one, so a skipped entry must not end the reading of the
    // array. Kept gives three roots: the tested one, z and the shared folder.
    auto roots = agent_skill_roots(
        home.path(),
        {{"codex", parsed("[" + c.entry + "," + entry("codex", "user", "/z", "z") + "]")}});
    // The shared folder and the entry after the tested one are always there.
    ASSERT_EQ(roots.size(), c.kept ? 3u : 2u) << c.entry;
    // User roots keep the order of the answer and precede the shared folder, so the tested entry
    // is at index 0.
    if (c.kept) {
      EXPECT_EQ(roots[0].skills_prefix, c.prefix) << c.entry;
    }
  }
}

TEST(AgentSkillRoots, UserSharedSystemThenPluginsSortedByNameWithRepeatsRemoved) {
  TempDir home;
  // The entries are out of order on purpose, and beta at /plug/b appears twice for codex. One copy
  // goes, while the same plugin reported by claude stays because its agent id differs.
  const std::string codex_answer =
      "[" + entry("codex", "official_plugin", "/plug/b", "beta") + "," +
      entry("codex", "system", "/sys/codex", "Codex system") + "," +
      entry("codex", "user", "/u/codex", "Codex",
            R"(,"filter":"agent_user","skillsPrefix":"skills/")") +
      "," + entry("codex", "official_plugin", "/plug/a2", "alpha") + "," +
      entry("codex", "official_plugin", "/plug/b", "beta") + "," +
      entry("codex", "official_plugin", "/plug/a1", "alpha") + "]";
  const std::string claude_answer = "[" + entry("claude", "official_plugin", "/plug/b", "beta") +
                                    "," + entry("claude", "user", "/u/claude", "Claude") + "," +
                                    entry("claude", "user", "/u/codex", "Same folder") + "]";
  // An agent without an answer and one whose answer is an object instead of an array add no roots,
  // and they do not disturb the agents around them.
  auto roots = agent_skill_roots(home.path(), {{"codex", parsed(codex_answer)},
                                               {"failed", std::nullopt},
                                               {"claude", parsed(claude_answer)},
                                               {"object", parsed("{}")}});
  using K = AgentSourceKind;
  EXPECT_EQ(listed(roots), (std::vector<Listed>{
                               {"Codex", K::user, "codex", "skills/"},
                               {"Claude", K::user, "claude", std::nullopt},
                               {"Same folder", K::user, "claude", std::nullopt},
                               {"Shared skills directory", K::shared, std::nullopt, std::nullopt},
                               {"Codex system", K::system, "codex", std::nullopt},
                               {"alpha", K::official_plugin, "codex", std::nullopt},
                               {"alpha", K::official_plugin, "codex", std::nullopt},
                               {"beta", K::official_plugin, "codex", std::nullopt},
                               {"beta", K::official_plugin, "claude", std::nullopt},
                           }));
  // Both plugins are called alpha and a2 comes first in the answer, so the root path decides
  // between equal names.
  EXPECT_EQ(roots[5].root, "/plug/a1");
  EXPECT_EQ(roots[6].root, "/plug/a2");
  // Two agents naming one user folder give two roots with one key.
  EXPECT_EQ(roots[0].path_text, roots[2].path_text);
}

TEST(AgentSkillRoots, BuiltInAgentsReportTheirFoldersThroughTheRealComponents) {
  TempDir home;
  // The test creates just the Codex plugin folder; the user and system folders are expected in the
  // list without being made here.
  home.mkdir(".codex/plugins");
  CORVANE_REQUIRE_BUILTIN_AGENT(codex, "codex", home.path());
  CORVANE_REQUIRE_BUILTIN_AGENT(claude, "claude-code", home.path());
  // Claude is passed first, and the user roots follow that order.
  auto roots = agent_filesystem_roots(home.path(), {*claude, *codex});
  using K = AgentSourceKind;
  EXPECT_EQ(listed(roots), (std::vector<Listed>{
                               {"Claude Code", K::user, "claude-code", "skills/"},
                               {"Codex", K::user, "codex", "skills/"},
                               {"Shared skills directory", K::shared, std::nullopt, std::nullopt},
                               {"Codex system directory", K::system, "codex", std::nullopt},
                               {"codex plugins", K::official_plugin, "codex", std::nullopt},
                           }));
  // The root is the agent's own folder; the prefix "skills/" is reported beside it and not joined
  // to the path.
  EXPECT_EQ(roots[0].path_text, home.str() + "/.claude");
  EXPECT_EQ(roots[3].path_text, home.str() + "/.codex/skills/.system");
  EXPECT_EQ(roots[4].path_text, home.str() + "/.codex/plugins");
}

}  // namespace agent_skill_roots_test
}  // namespace corvane::source_providers
