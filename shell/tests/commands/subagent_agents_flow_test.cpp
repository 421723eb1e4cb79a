// A subagent installed into all four agents through the page's commands, each agent's own file
// written in its native format and read back into the subagents view, then edited (the files
// follow) and taken out of every agent again.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/write.hpp"

namespace corvane::shell {
namespace subagent_agents_flow_test {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

// Carries one subagent through create, install, save and uninstall for the agents in this list,
// comparing the files on disk and the subagents snapshot along the way. A change is made in two
// calls that share a request id: preview_subagent gives a confirmation, and command_subagent
// brings it back. The openclaw.json written before the runtime is built holds settings that belong
// to the user, and it is read again after the installs and after the uninstalls to see that they
// survive.
const std::vector<std::string> k_agents{"claude-code", "codex", "opencode", "openclaw"};

// The action and the confirmation go in as raw JSON, so callers pass null or serialized JSON; the
// request id is put between quotes here and must need no escaping.
std::string request(const std::string& action, const std::string& confirmation,
                    const std::string& request_id) {
  return R"({"request":{"requestId":")" + request_id + R"(","action":)" + action +
         R"(,"confirmation":)" + confirmation + "}}";
}

class SubagentAgentsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = harness.world().home();
    // OpenClaw's configuration as its user keeps it, with settings and an agent of their own.
    bootstrap::testing::write_file(
        home_ / ".openclaw/openclaw.json",
        R"({"gateway":{"port":18789},"agents":{"defaults":{"model":"m"},)"
        R"("entries":{"main":{"workspace":"/srv/main"}}}})"
        "\n");
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  }

  CallRecord confirmed(const std::string& action) {
    const std::string request_id = base::Uuid::new_v4().to_string();
    CallRecord preview = harness.call("preview_subagent", request(action, "null", request_id));
    EXPECT_TRUE(preview.resolved) << format_call(preview);
    // A failed preview is handed back as the answer, so the caller's own resolved check fails with
    // it and no confirmation is looked up.
    if (!preview.resolved) return preview;
    const json::Value confirmation = *preview.value().find("confirmation");
    return harness.call("command_subagent",
                        request(action, json::to_compact_string(confirmation), request_id));
  }

  // Takes a new snapshot at each call, so revision and installation state are current. An unknown
  // name records a failure and gives a default Value.
  json::Value entry(const std::string& name) {
    CallRecord view = harness.call("subagents_snapshot", "{}");
    const json::Value value = view.value();
    for (const auto& item : value.find("subagents")->as_array()) {
      if (item.find("subagent")->find("name")->as_string() == name) return item;
    }
    ADD_FAILURE() << "no subagent " << name << ": " << view.json;
    return json::Value();
  }

  // The agents' own files of the subagent.
  std::vector<fs::path> files() const {
    // The order is that of k_agents, and the test picks a file by its index: 1 is Codex's TOML
    // file, 3 is OpenClaw's AGENTS.md.
    return {home_ / ".claude/agents/release-checker.md",
            home_ / ".codex/agents/release-checker.toml",
            home_ / ".config/opencode/agents/release-checker.md",
            home_ / ".openclaw/workspaces/corvane/release-checker/AGENTS.md"};
  }
  json::Value openclaw() const {
    auto parsed = json::parse_value(read_file(home_ / ".openclaw/openclaw.json"));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? std::move(*parsed) : json::Value();
  }

  CommandHarness harness;
  fs::path home_;
};

TEST_F(SubagentAgentsFlow, OneSubagentGoesIntoEveryAgentIsEditedAndComesOut) {
  // The role prompt holds quotes and a line break, so the files show how each format escapes them.
  CallRecord created = confirmed(
      R"({"kind":"create","name":"release-checker","description":"Checks a release.",)"
      R"("rolePrompt":"You check releases: \"tags\", notes and\nchangelogs.","memberNames":[]})");
  ASSERT_TRUE(created.resolved) << format_call(created);
  json::Value subagent = entry("release-checker");
  ASSERT_TRUE(subagent.is_object());
  const std::string id = subagent.find("subagent")->find("id")->as_string();

  for (const auto& agent : k_agents) {
    CallRecord installed =
        confirmed(R"({"kind":"install","agentId":")" + agent + R"(","subagentId":")" + id + "\"}");
    EXPECT_TRUE(installed.resolved) << agent << ": " << format_call(installed);
  }
  // Each agent's file, in its own format, and the view reads every one back.
  EXPECT_EQ(read_file(files()[0]),
            "---\nname: \"release-checker\"\ndescription: \"Checks a release.\"\n---\n"
            "You check releases: \"tags\", notes and\nchangelogs.");
  // TOML keeps the prompt in one basic string, so the quotes become \" and the line break becomes
  // the two characters \n, where the Markdown files take the prompt as it is.
  EXPECT_EQ(read_file(files()[1]),
            "name = \"release-checker\"\ndescription = \"Checks a release.\"\n"
            "developer_instructions = \"You check releases: \\\"tags\\\", notes and\\n"
            "changelogs.\"\n");
  EXPECT_EQ(read_file(files()[2]),
            "---\ndescription: \"Checks a release.\"\nmode: subagent\n---\n"
            "You check releases: \"tags\", notes and\nchangelogs.");
  EXPECT_EQ(read_file(files()[3]), "You check releases: \"tags\", notes and\nchangelogs.");
  const json::Value installed = entry("release-checker");
  for (const auto& installation : installed.find("installations")->as_array()) {
    EXPECT_TRUE(installation.find("installed")->as_bool())
        << installation.find("agentId")->as_string();
    EXPECT_EQ(installation.find("configurationState")->as_string(), "installed");
  }
  // OpenClaw's configuration keeps the user's settings and agent beside the new entry.
  json::Value config = openclaw();
  EXPECT_EQ(config.find("gateway")->find("port")->as_unsigned(), 18789u);
  EXPECT_EQ(config.find("agents")->find("defaults")->find("model")->as_string(), "m");
  EXPECT_EQ(config.find("agents")->find("entries")->find("main")->find("workspace")->as_string(),
            "/srv/main");
  EXPECT_NE(config.find("agents")->find("entries")->find("release-checker"), nullptr);

  subagent = entry("release-checker");
  // The save names the revision it starts from, so it is read after the installs instead of being
  // assumed to still be that of the creation.
  const std::uint64_t revision = subagent.find("subagent")->find("revision")->as_unsigned();
  CallRecord saved = confirmed(
      R"({"kind":"save","subagentId":")" + id + R"(","revision":)" + std::to_string(revision) +
      R"(,"name":"release-checker","description":"Checks a release before it ships.",)"
      R"("rolePrompt":"You check releases.","memberNames":[]})");
  ASSERT_TRUE(saved.resolved) << format_call(saved);
  // The edit reaches every agent's file.
  for (const auto& file : files()) {
    // Old and new prompt differ right after the word releases, a colon against a full stop, so the
    // two searches together show that the text was replaced and not added to.
    EXPECT_EQ(read_file(file).find("You check releases: "), std::string::npos) << file;
    EXPECT_NE(read_file(file).find("You check releases."), std::string::npos) << file;
  }
  // The description cannot be part of the loop above, because OpenClaw's file held the prompt
  // alone after the install.
  EXPECT_NE(read_file(files()[1]).find("Checks a release before it ships."), std::string::npos);

  for (const auto& agent : k_agents) {
    CallRecord removed = confirmed(R"({"kind":"uninstall","agentId":")" + agent +
                                   R"(","subagentId":")" + id + "\"}");
    EXPECT_TRUE(removed.resolved) << agent << ": " << format_call(removed);
  }
  for (const auto& file : files()) EXPECT_FALSE(fs::exists(file)) << file;
  // Uninstalling takes the subagent out of the agents but does not delete it, so the snapshot
  // still lists it.
  const json::Value removed = entry("release-checker");
  for (const auto& installation : removed.find("installations")->as_array()) {
    EXPECT_FALSE(installation.find("installed")->as_bool());
  }
  // Read from disk again, since config still holds the state from before the uninstalls.
  config = openclaw();
  EXPECT_EQ(config.find("agents")->find("entries")->find("release-checker"), nullptr);
  EXPECT_EQ(config.find("agents")->find("entries")->find("main")->find("workspace")->as_string(),
            "/srv/main");
  EXPECT_EQ(config.find("gateway")->find("port")->as_unsigned(), 18789u);
}

}  // namespace subagent_agents_flow_test
}  // namespace corvane::shell
