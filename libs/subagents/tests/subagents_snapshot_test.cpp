// The subagents page's snapshot over a real store and the built-in agents: which agents are
// listed, and each installation's state from its recorded files as they are on disk now.
#include "corvane/subagents/subagents_snapshot.hpp"

#include <gtest/gtest.h>

#include "subagent_fixture.hpp"

namespace corvane::subagents::testing {
namespace subagents_snapshot_test {

// Builds the snapshot again after the files, agent programs, services or stored rows have been
// changed behind the commands' back, and checks what it makes of them. SetUp() applies one skill
// to each built-in agent, so a reviewer that uses only "pdf" starts without dependency problems.
// Tests install through install(), alter something, then read through snapshot() or state_on(),
// which build afresh on each call. The last test needs none of this and calls
// resolve_subagent_members() on plain values.
class SubagentsSnapshotTest : public SubagentFixture {
 protected:
  void SetUp() override {
    SubagentFixture::SetUp();
    if (IsSkipped()) return;
    // The double space and the line break are deliberate: the snapshot is expected to show this
    // description as "Reads PDF files".
    pdf_ = add_skill("pdf", "Reads  PDF\n files");
    for (const auto& agent : built_in_agents()) apply_skill(pdf_, agent.agent_id);
  }

  // Returns void because the fatal assertions need that. A failure leaves only this helper, and
  // the calling test runs on.
  void install(const std::string& subagent, const std::string& agent) {
    auto done = execute_subagent_request(*services_, request(InstallSubagent{agent, subagent}));
    ASSERT_TRUE(done.has_value()) << agent << ": " << done.error();
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failed build is
  // recorded and an empty snapshot handed back.
  SubagentsSnapshot snapshot() {
    auto built = build_subagents_snapshot(*services_);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    return built ? *built : SubagentsSnapshot{};
  }

  // The state of the only subagent on one agent.
  SubagentInstallationState state_on(const std::string& agent) {
    // Held in a local, so the matching state is returned as a copy and not as a reference into it.
    const SubagentsSnapshot seen = snapshot();
    for (const auto& state : seen.subagents.at(0).installations) {
      if (state.agent_id == agent) return state;
    }
    ADD_FAILURE() << "no installation state on " << agent;
    return {};
  }

  persistence::CenterSnapshot pdf_;
};

// The files are looked at in order, and each one that is not installed replaces the result so far.
// A changed role file and a missing entry give missing; a missing role file and an intact entry
// stay missing. Severity plays no part: unavailable followed by changed gives changed.
TEST_F(SubagentsSnapshotTest, FilesCombineIntoTheStateOfTheLastOneNotInstalled) {
  const std::string id = create("reviewer", {"pdf"});
  install(id, "openclaw");
  // OpenClaw's installation is its role file, then its entry in the shared configuration.
  const fs::path role = home_ / ".openclaw/workspaces/corvane/reviewer/AGENTS.md";
  const fs::path config = home_ / ".openclaw/openclaw.json";
  // Both original texts are kept so that each case can start from a complete installation.
  const std::string role_text = read_file(role);
  const std::string config_text = read_file(config);
  EXPECT_EQ(state_on("openclaw").configuration_state, ConfigurationState::installed);

  // A valid document without our entry counts as missing, whereas the next one has the entry with
  // another workspace and counts as changed.
  const std::string without_entry = "{\"agents\":{\"entries\":{}}}";
  const std::string edited_entry =
      "{\"agents\":{\"entries\":{\"reviewer\":{\"workspace\":\"x\"}}}}";
  // An empty config leaves the settings file alone. The file diagnostics are those expected at the
  // end of the state's list.
  struct Case {
    std::string name;
    std::function<void()> role_change;
    std::optional<std::string> config;
    ConfigurationState expected;
    std::vector<std::string> file_diagnostics;
  };
  const std::vector<Case> cases = {
      {"changed then missing",
       [&] { write_file(role, "edited"); },
       without_entry,
       ConfigurationState::missing,
       {}},
      {"missing then installed",
       [&] { fs::remove(role); },
       std::nullopt,
       ConfigurationState::missing,
       {}},
      {"unavailable then changed",
       [&] {
         fs::remove(role);
         // A folder where the role file should be makes it unreadable as a file, which is reported
         // as unavailable and not as missing. Its diagnostic is kept even though the later entry
         // decides the state.
         fs::create_directories(role);
       },
       edited_entry,
       ConfigurationState::changed,
       {"subagent_native_config_unsafe"}},
      {"changed then unavailable",
       [&] { write_file(role, "edited"); },
       "{ not json5",
       ConfigurationState::unavailable,
       {"subagent_native_config_invalid"}},
  };
  for (const Case& c : cases) {
    c.role_change();
    if (c.config) write_file(config, *c.config);
    const SubagentInstallationState state = state_on("openclaw");
    EXPECT_EQ(state.configuration_state, c.expected) << c.name;
    // Has to be fatal: with fewer diagnostics than expected, the subtraction below would step back
    // past the start of the list.
    ASSERT_GE(state.diagnostics.size(), c.file_diagnostics.size()) << c.name;
    // Only the tail is compared, since diagnostics that do not come from the files may stand
    // before it.
    EXPECT_EQ(std::vector<std::string>(state.diagnostics.end() - c.file_diagnostics.size(),
                                       state.diagnostics.end()),
              c.file_diagnostics)
        << c.name;
    // At this point the path may be a file, a folder or nothing. It is cleared first because text
    // cannot be written over a folder.
    fs::remove_all(role);
    write_file(role, role_text);
    write_file(config, config_text);
  }
}

TEST_F(SubagentsSnapshotTest, AnInstallationBehindItsDefinitionIsOutdatedOnlyWhileItsFilesHold) {
  const std::string id = create("reviewer", {"pdf"});
  install(id, "claude-code");
  SubagentInstallationState current = state_on("claude-code");
  EXPECT_EQ(current.configuration_state, ConfigurationState::installed);
  // This note comes with Claude Code itself and is there for a sound installation too, so the
  // lists below have to allow for it.
  EXPECT_EQ(current.diagnostics, std::vector<std::string>{"subagent_claude_skills_preloaded"});

  // A definition changed elsewhere, as an import from another device leaves it.
  exec("UPDATE subagents SET revision = 2 WHERE id = ?1", id);
  SubagentInstallationState behind = state_on("claude-code");
  EXPECT_EQ(behind.configuration_state, ConfigurationState::outdated);
  // Still the installed revision 1, although the definition is now at 2.
  EXPECT_EQ(behind.revision, std::optional<std::uint64_t>(1));
  EXPECT_EQ(behind.diagnostics.back(), "subagent_definition_outdated");

  write_file(home_ / ".claude/agents/reviewer.md", "edited");
  SubagentInstallationState changed = state_on("claude-code");
  // The installation is both behind and edited now. The edit wins, and the outdated note
  // disappears from the diagnostics as well.
  EXPECT_EQ(changed.configuration_state, ConfigurationState::changed);
  EXPECT_EQ(changed.diagnostics, std::vector<std::string>{"subagent_claude_skills_preloaded"});
}

TEST_F(SubagentsSnapshotTest, ListsUsableAgentsAndTheUnusableOnesAnInstallationNames) {
  const std::string id = create("reviewer", {"pdf"});
  install(id, "claude-code");
  install(id, "codex");
  install(id, "opencode");

  auto everything = snapshot();
  ASSERT_EQ(everything.agents.size(), 4u);
  // Sorted by the agents' own order, with the id deciding between equal ones.
  EXPECT_TRUE(std::is_sorted(everything.agents.begin(), everything.agents.end(),
                             [](const SubagentAgent& a, const SubagentAgent& b) {
                               return a.agent.order < b.agent.order ||
                                      (a.agent.order == b.agent.order && a.agent.id < b.agent.id);
                             }));
  EXPECT_TRUE(everything.agents[0].capability.supported);
  EXPECT_TRUE(everything.agent_references.empty());
  ASSERT_EQ(everything.members.size(), 1u);
  EXPECT_EQ(everything.members[0], (SubagentMember{"pdf", "pdf", "Reads PDF files", std::nullopt}));

  // Codex's program is gone, OpenCode's does not answer, Claude Code's skill folder is unusable;
  // OpenClaw is unusable too, but no installation names it.
  fs::remove(bin_ / "codex");
  // The program is present but exits with an error, which sets a failed probe apart from a program
  // that is not found.
  write_script(bin_ / "opencode", "exit 1");
  // Only the skills folder is replaced, by a plain file. The agents folder beside it keeps the
  // installed file, so the installation can still be read as installed.
  fs::rename(home_ / ".claude/skills", home_ / ".claude/skills-aside");
  write_file(home_ / ".claude/skills", "not a folder");
  // This agent is broken like Codex but has no installation, so its absence from the references
  // shows that they come from recorded installations alone.
  fs::remove(bin_ / "openclaw");
  auto narrowed = snapshot();
  EXPECT_TRUE(narrowed.agents.empty());
  std::map<std::string, AgentReferenceState> references;
  for (const auto& reference : narrowed.agent_references) {
    references[reference.agent.id] = reference.state;
  }
  EXPECT_EQ(references, (std::map<std::string, AgentReferenceState>{
                            {"claude-code", AgentReferenceState::target_unavailable},
                            {"codex", AgentReferenceState::not_found},
                            {"opencode", AgentReferenceState::probe_failed}}));
  // Every recorded installation still has its state, read from its files.
  const SubagentView& view = narrowed.subagents.at(0);
  // Three and not four: an unusable agent gets a state only where an installation is recorded,
  // while a usable one gets a state without any.
  ASSERT_EQ(view.installations.size(), 3u);
  for (const auto& state : view.installations) {
    EXPECT_TRUE(state.installed) << state.agent_id;
    EXPECT_EQ(state.configuration_state, ConfigurationState::installed) << state.agent_id;
  }
}

TEST_F(SubagentsSnapshotTest, AnAgentWithoutItsExtensionKeepsItsInstallationState) {
  const std::string id = create("reviewer", {"pdf"});
  install(id, "codex");
  // Only Claude Code keeps its extension. Codex's program, files and installation record are
  // untouched.
  build_services(home_, {"claude-code"});

  auto seen = snapshot();
  ASSERT_EQ(seen.agents.size(), 1u);
  EXPECT_TRUE(seen.agent_references.empty());
  const SubagentView& view = seen.subagents.at(0);
  EXPECT_EQ(view.agent_ids, std::vector<std::string>{"codex"});
  // One state for the usable agent and one for the recorded installation.
  ASSERT_EQ(view.installations.size(), 2u);

  // First the usable agent, on which nothing is installed yet.
  const SubagentInstallationState& claude = view.installations[0];
  EXPECT_EQ(claude.agent_id, "claude-code");
  EXPECT_FALSE(claude.installed);
  EXPECT_EQ(claude.revision, std::nullopt);
  EXPECT_EQ(claude.configuration_state, ConfigurationState::not_installed);
  EXPECT_EQ(claude.load_state, LoadState::not_installed);
  EXPECT_TRUE(claude.dependency_issues.empty());
  // The agent's general note is shown before anything is installed on it.
  EXPECT_EQ(claude.diagnostics, std::vector<std::string>{"subagent_claude_skills_preloaded"});

  const SubagentInstallationState& codex = view.installations[1];
  EXPECT_EQ(codex.agent_id, "codex");
  EXPECT_EQ(codex.configuration_state, ConfigurationState::installed);
  // The skill is applied to Codex, so the issue comes from the agent being unavailable and not
  // from the member.
  EXPECT_EQ(codex.dependency_issues,
            (std::vector<SubagentDependencyIssue>{{"pdf", "subagent_agent_unavailable"}}));
  EXPECT_EQ(codex.diagnostics, std::vector<std::string>{"subagent_agent_unavailable"});
}

TEST_F(SubagentsSnapshotTest, MemberProblemsAreShownPerAgentAndOnTheView) {
  const auto unapplied = add_skill("lint", "Lints");
  const std::string id = create("reviewer", {"pdf", "lint"});
  // The member's stored manifest is gone: the catalogue says so and the snapshot still answers.
  auto artifact = catalog_->artifact_path(unapplied.artifact_hash);
  ASSERT_TRUE(artifact.has_value());
  fs::remove(*artifact / "SKILL.md");

  auto seen = snapshot();
  const SubagentView& view = seen.subagents.at(0);
  EXPECT_EQ(view.reason_code, std::optional<std::string>("subagent_member_unavailable"));
  ASSERT_EQ(view.members.size(), 2u);
  // The members were given as "pdf", "lint" and come back with "lint" first, so the view does not
  // keep the order of the call.
  EXPECT_EQ(view.members[0].name, "lint");
  EXPECT_EQ(view.members[0].reason_code, std::optional<std::string>("center_content_missing"));
  for (const auto& state : view.installations) {
    // The skill was never applied to an agent, yet the reason given is its missing content: a
    // problem of the member itself comes before the question of where it is applied. "pdf" raises
    // nothing.
    EXPECT_EQ(state.dependency_issues,
              (std::vector<SubagentDependencyIssue>{{"lint", "subagent_member_unavailable"}}))
        << state.agent_id;
  }

  // A manifest that cannot be read fails the whole snapshot.
  write_file(*artifact / "SKILL.md", "---\ndescription: \xff\n---\n");
  // The byte 0xff cannot occur in UTF-8, so this manifest exists but its text is invalid. Unlike
  // an absent one, it is not turned into a reason on the member.
  EXPECT_EQ(build_subagents_snapshot(*services_).error(), "state_failed");
}

TEST_F(SubagentsSnapshotTest, ViewsAreOrderedByNameKeyAndFoundById) {
  // Created in the reverse of the expected order, so a list in order of creation would fail.
  const std::string beta = create("beta");
  const std::string alpha = create("Alpha");
  auto seen = snapshot();
  ASSERT_EQ(seen.subagents.size(), 2u);
  EXPECT_EQ(seen.subagents[0].subagent.id, alpha);
  EXPECT_EQ(seen.subagents[1].subagent.id, beta);

  auto view = find_subagent_view(*services_, beta);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->subagent.name, "beta");
  // The id is well formed but belongs to no subagent, so the lookup gives its own error and not an
  // empty view.
  EXPECT_EQ(find_subagent_view(*services_, new_request_id()).error(), "subagent_not_found");
}

TEST(SubagentMembers, AKeyWithoutASkillIsShownByTheKeyItself) {
  // Two skills share one key, and the first in the catalogue is the one shown.
  const std::vector<SubagentMember> catalogue = {{"pdf", "PDF", "Reads PDF", std::nullopt},
                                                 {"pdf", "Pdf", std::nullopt, std::nullopt}};
  // The result follows the order of these keys, and one without a match keeps its place with a
  // reason instead of being dropped.
  const std::vector<content_contracts::SubagentSkillReference> keys = {{"pdf"}, {"gone"}};
  EXPECT_EQ(
      resolve_subagent_members(keys, catalogue),
      (std::vector<SubagentMember>{{"pdf", "PDF", "Reads PDF", std::nullopt},
                                   {"gone", "gone", std::nullopt, "subagent_member_unavailable"}}));
}

}  // namespace subagents_snapshot_test
}  // namespace corvane::subagents::testing
