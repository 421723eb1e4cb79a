// Subagents created, installed into the four built-in agents, changed, uninstalled and deleted
// end to end: the real store journals every change and writes the agents' files, and each
// file is read back by its own format's reader.
#include <gtest/gtest.h>

#include "corvane/subagents/subagent_commands.hpp"
#include "corvane/subagents/subagents_snapshot.hpp"
#include "native_readers.hpp"
#include "subagent_fixture.hpp"

namespace corvane::subagents::testing {
namespace {

class SubagentLifecycleTest : public SubagentFixture {
 protected:
  void SetUp() override {
    SubagentFixture::SetUp();
    if (IsSkipped()) return;
    pdf_ = add_skill("pdf", "Reads PDF files");
  }

  // The skill applied to every agent, and the subagent "reviewer" with it as member.
  std::string reviewer_on_every_agent_skill() {
    for (const auto& agent : built_in_agents()) apply_skill(pdf_, agent.agent_id);
    return create("reviewer", {" PDF "});
  }

  SubagentResult<SubagentCommandResult> install(const std::string& subagent,
                                                const std::string& agent) {
    return execute_subagent_request(*services_, request(InstallSubagent{agent, subagent}));
  }

  persistence::CenterSnapshot pdf_;
};

TEST_F(SubagentLifecycleTest, InstallsIntoEveryBuiltInAgentInItsOwnFormat) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_FALSE(id.empty());
  const Subagent created = stored_subagent(id);
  EXPECT_EQ(created.name, "reviewer");
  EXPECT_EQ(created.revision, 1u);
  ASSERT_EQ(created.members.size(), 1u);
  EXPECT_EQ(created.members[0].name_key, "pdf");

  for (const auto& agent : built_in_agents()) {
    // Installs are carried out without a confirmation.
    auto installed = install(id, agent.agent_id);
    ASSERT_TRUE(installed.has_value()) << agent.agent_id << ": " << installed.error();
    EXPECT_TRUE(installed->operation_id.has_value());
    EXPECT_FALSE(installed->unchanged);
    EXPECT_EQ(installed->state, persistence::MutationState::completed);
  }

  auto claude = read_front_matter_file(read_file(home_ / ".claude/agents/reviewer.md"));
  ASSERT_TRUE(claude.has_value());
  EXPECT_EQ(claude->front_matter["name"].as<std::string>(), "reviewer");
  EXPECT_EQ(claude->front_matter["description"].as<std::string>(), "Reviews changes");
  EXPECT_EQ(claude->front_matter["skills"][0].as<std::string>(), "pdf");
  EXPECT_EQ(claude->body, "You review code.");

  auto codex = read_toml(read_file(home_ / ".codex/agents/reviewer.toml"));
  ASSERT_TRUE(codex.has_value());
  EXPECT_EQ((*codex)["name"].value_or(std::string()), "reviewer");
  EXPECT_EQ((*codex)["developer_instructions"].value_or(std::string()), "You review code.");
  EXPECT_EQ((*codex)["skills"]["config"][0]["path"].value_or(std::string()),
            (home_ / ".codex/skills/pdf/SKILL.md").string());
  EXPECT_TRUE((*codex)["skills"]["config"][0]["enabled"].value_or(false));

  auto opencode = read_front_matter_file(read_file(home_ / ".config/opencode/agents/reviewer.md"));
  ASSERT_TRUE(opencode.has_value());
  EXPECT_EQ(opencode->front_matter["mode"].as<std::string>(), "subagent");
  EXPECT_EQ(opencode->front_matter["permission"]["skill"]["pdf"].as<std::string>(), "allow");
  EXPECT_EQ(opencode->body, "You review code.");

  const fs::path workspace = home_ / ".openclaw/workspaces/corvane/reviewer";
  EXPECT_EQ(read_file(workspace / "AGENTS.md"), "You review code.");
  auto openclaw = read_json5(read_file(home_ / ".openclaw/openclaw.json"));
  ASSERT_TRUE(openclaw.has_value());
  const json::Value* entry = json_at(*openclaw, {"agents", "entries", "reviewer"});
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find("workspace")->as_string(), workspace.string());

  auto snapshot = build_subagents_snapshot(*services_);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->subagents.size(), 1u);
  const SubagentView& view = snapshot->subagents[0];
  EXPECT_EQ(view.agent_ids,
            (std::vector<std::string>{"claude-code", "codex", "openclaw", "opencode"}));
  ASSERT_EQ(view.installations.size(), 4u);
  for (const auto& state : view.installations) {
    EXPECT_EQ(state.configuration_state, ConfigurationState::installed) << state.agent_id;
    EXPECT_TRUE(state.dependency_issues.empty()) << state.agent_id;
    EXPECT_EQ(state.load_state, LoadState::unverified);
    EXPECT_EQ(state.revision, std::optional<std::uint64_t>(1));
  }
}

TEST_F(SubagentLifecycleTest, AChangeRewritesEveryInstallationAndKeepsTheUsersJson5) {
  const std::string config =
      "// set up by hand\n"
      "{\n"
      "  agents: {\n"
      "    entries: {\n"
      "      mine: { workspace: '/elsewhere' }, // my own agent\n"
      "    },\n"
      "  },\n"
      "  gateway: { port: 18789 },\n"
      "}\n";
  write_file(home_ / ".openclaw/openclaw.json", config);
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "openclaw").has_value());
  ASSERT_TRUE(install(id, "claude-code").has_value());
  std::string written = read_file(home_ / ".openclaw/openclaw.json");
  EXPECT_TRUE(
      written.starts_with("// set up by hand\n{\n  agents: {\n    entries: {\n      mine: "
                          "{ workspace: '/elsewhere' }, // my own agent\n"))
      << written;

  auto saved =
      confirm(SaveSubagent{id, "reviewer", "Reviews every change", "Be strict.", {"pdf"}, 1});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(stored_subagent(id).revision, 2u);
  for (const auto& installation : stored().installations) {
    EXPECT_EQ(installation.revision, 2u) << installation.agent_id;
  }
  auto claude = read_front_matter_file(read_file(home_ / ".claude/agents/reviewer.md"));
  ASSERT_TRUE(claude.has_value());
  EXPECT_EQ(claude->front_matter["description"].as<std::string>(), "Reviews every change");
  EXPECT_EQ(read_file(home_ / ".openclaw/workspaces/corvane/reviewer/AGENTS.md"), "Be strict.");

  auto removed = execute_subagent_request(*services_, request(UninstallSubagent{"openclaw", id}));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(home_ / ".openclaw/workspaces/corvane/reviewer/AGENTS.md"));
  // Only our entry went: the user's comments and entries stay, and the document means what it
  // meant before.
  const std::string after = read_file(home_ / ".openclaw/openclaw.json");
  EXPECT_TRUE(after.starts_with("// set up by hand\n{\n  agents: {\n    entries: {\n")) << after;
  EXPECT_NE(after.find("mine: { workspace: '/elsewhere' }"), std::string::npos) << after;
  EXPECT_NE(after.find("// my own agent"), std::string::npos) << after;
  EXPECT_NE(after.find("gateway: { port: 18789 },"), std::string::npos) << after;
  EXPECT_EQ(read_json5(after), read_json5(config));
  EXPECT_TRUE(fs::exists(home_ / ".claude/agents/reviewer.md"));
}

TEST_F(SubagentLifecycleTest, DeletingUninstallsFromEveryAgentFirst) {
  const std::string id = reviewer_on_every_agent_skill();
  ASSERT_TRUE(install(id, "claude-code").has_value());
  ASSERT_TRUE(install(id, "codex").has_value());

  // A delete is confirmed against its preview, which lists both agents.
  auto unconfirmed = execute_subagent_request(*services_, request(DeleteSubagent{id, 1}));
  EXPECT_EQ(unconfirmed.error(), "preview_stale");
  SubagentRequest deletion = request(DeleteSubagent{id, 1});
  auto preview = preview_subagent_request(*services_, deletion);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_EQ(preview->agents.size(), 2u);
  EXPECT_EQ(preview->agents[0].action, PreviewAction::uninstall);
  EXPECT_EQ(preview->agents[0].paths, std::vector<fs::path>{home_ / ".claude/agents/reviewer.md"});
  deletion.confirmation = preview->confirmation;
  auto deleted = execute_subagent_request(*services_, deletion);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();

  EXPECT_FALSE(fs::exists(home_ / ".claude/agents/reviewer.md"));
  EXPECT_FALSE(fs::exists(home_ / ".codex/agents/reviewer.toml"));
  EXPECT_TRUE(stored().subagents.empty());
  EXPECT_TRUE(stored().installations.empty());
}

}  // namespace
}  // namespace corvane::subagents::testing
