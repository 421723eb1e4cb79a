// Whether an agent can take a subagent: its program, its extension's answers, the role prompt,
// and every member skill enabled on that agent with its current content; and the store's last
// check of a plan under its lock.
#include "corvane/subagents/native_plans.hpp"

#include <gtest/gtest.h>

#include "corvane/subagents/action_planning.hpp"
#include "corvane/subagents/subagent_commands.hpp"
#include "native_readers.hpp"
#include "subagent_fixture.hpp"

namespace corvane::subagents::testing {
namespace native_plans_test {

// A real agent whose extension cannot tell its subagent capability.
class NoCapability final : public AgentContentProvider {
 public:
  // Shares ownership of the real agent, so the wrapper stays usable when the provider list it was
  // taken from is replaced.
  explicit NoCapability(std::shared_ptr<const AgentContentProvider> real)
      : real_(std::move(real)) {}
  AgentDescriptor skills_root(const fs::path& home) const override {
    return real_->skills_root(home);
  }
  std::vector<std::string> cli_candidates() const override { return real_->cli_candidates(); }
  // The one answer that is replaced. subagent_plan still forwards and would still give a plan, so
  // a refusal seen through this class has to come from the capability.
  er::SubagentCapability subagent_capability() const override {
    return er::SubagentCapability::unsupported();
  }
  std::expected<er::NativeSubagentPlan, er::adapter::CodedError> subagent_plan(
      const fs::path& home, const er::NativeSubagentDefinition& definition) const override {
    return real_->subagent_plan(home, definition);
  }
  std::expected<persistence::AgentEntryPlan, er::adapter::CodedError> skill_target(
      const fs::path& home, std::string_view name, const fs::path& artifact) const override {
    return real_->skill_target(home, name, artifact);
  }

 private:
  std::shared_ptr<const AgentContentProvider> real_;
};

// The store's port, with something else happening after the store has written the agents'
// files and before it checks the plan the second time.
class InterleavedPort final : public lifecycle::SubagentPort {
 public:
  // Keeps a plain reference to the real port, which has to outlive this object. The action is
  // stored here and runs later, inside configure_subagents.
  InterleavedPort(lifecycle::SubagentPort& real, std::function<void()> meanwhile)
      : real_(real), meanwhile_(std::move(meanwhile)) {}
  base::MessageResult<persistence::SubagentsState> load_subagents() override {
    return real_.load_subagents();
  }
  base::MessageResult<std::optional<std::string>> read_native_config(
      const fs::path& home, const fs::path& path) override {
    return real_.read_native_config(home, path);
  }
  base::MessageResult<std::optional<lifecycle::SubagentRequestOutcome>> completed_subagent_request(
      std::string_view id) override {
    return real_.completed_subagent_request(id);
  }
  base::MessageResult<std::optional<std::string>> find_subagent_request(
      std::string_view id, std::string_view fingerprint) override {
    return real_.find_subagent_request(id, fingerprint);
  }
  base::MessageResult<lifecycle::SubagentConfigurationOutcome> configure_subagents(
      const lifecycle::SubagentConfigurationRequest& request,
      const lifecycle::SubagentConfigurationHook& hook) override {
    // Starts from zero at each configure call. The lambda below holds it by reference, so the hook
    // must not be called after configure_subagents has returned.
    int checks = 0;
    return real_.configure_subagents(request, [&]() {
      // The action runs before the second call is passed on, so the real hook looks at the changed
      // state while the first call saw the old one. If the store checked once, the action would
      // not run and the install would go through.
      if (++checks == 2) meanwhile_();
      return hook();
    });
  }
  base::MessageResult<bool> native_config_content_matches(
      const std::optional<std::string>& text,
      const content_contracts::NativeConfigContent& content) override {
    return real_.native_config_content_matches(text, content);
  }
  base::MessageResult<bool> native_config_content_present(
      const std::optional<std::string>& text,
      const content_contracts::NativeConfigContent& content) override {
    return real_.native_config_content_present(text, content);
  }

 private:
  lifecycle::SubagentPort& real_;
  std::function<void()> meanwhile_;
};

class NativePlansTest : public SubagentFixture {
 protected:
  void SetUp() override {
    SubagentFixture::SetUp();
    // GTEST_SKIP in the base leaves just the base's own SetUp, so the skip has to be looked for
    // here before more is stored.
    if (IsSkipped()) return;
    pdf_ = add_skill("pdf", "Reads PDF files");
  }

  // Sends the install directly, with a fresh request id and no confirmation, unlike create, which
  // goes through a preview.
  base::MessageResult<SubagentCommandResult> install(const std::string& subagent,
                                                     const std::string& agent) {
    return execute_subagent_request(*services_, request(InstallSubagent{agent, subagent}));
  }
  // Asks for the plan alone and turns both outcomes into a string, so that success and a refusal
  // code compare the same way and a mismatch prints what came instead.
  std::string plan_error(const std::string& subagent, const std::string& agent) {
    auto plan = plan_subagent_action(*services_, request(InstallSubagent{agent, subagent}));
    return plan ? std::string("planned") : plan.error();
  }

  // Taken when the skill was stored. It keeps that first artifact hash even after a test changes
  // the row, so the row can be put back from it.
  persistence::CenterSnapshot pdf_;
};

TEST_F(NativePlansTest, AnAgentWithoutItsProgramTakesNoSubagentButCanGiveOneBack) {
  const std::string id = create("reviewer");
  ASSERT_TRUE(install(id, "codex").has_value());
  // The detector's PATH is this one folder, so deleting the script is enough to make the program
  // missing.
  fs::remove(bin_ / "codex");
  EXPECT_EQ(plan_error(id, "codex"), "subagent_agent_unavailable");
  EXPECT_EQ(plan_error(id, "claude-code"), "planned");

  // The program is still missing at this point, so the uninstall has to manage without it.
  auto removed = execute_subagent_request(*services_, request(UninstallSubagent{"codex", id}));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(fs::exists(home_ / ".codex/agents/reviewer.toml"));
  EXPECT_TRUE(stored().installations.empty());
}

TEST_F(NativePlansTest, TheAgentMustBeAvailableAndTakeSubagents) {
  const std::string id = create("reviewer");
  // A skill folder that is a file makes the agent's descriptor unavailable.
  write_file(home_ / ".claude/skills", "not a folder");
  EXPECT_EQ(plan_error(id, "claude-code"), "subagent_agent_unavailable");
  // An id that no provider answers to gets the same code as a known agent that is unavailable.
  EXPECT_EQ(plan_error(id, "no-such-agent"), "subagent_agent_unavailable");

  AgentProviders providers;
  for (const auto& agent : agents_) {
    if (agent->identity().agent_id == "codex") {
      providers.push_back(std::make_shared<NoCapability>(agent));
    } else {
      providers.push_back(agent);
    }
  }
  // The new services share the store's parts with the old ones, so the subagent created above is
  // still found by its id.
  services_ = std::make_unique<SubagentServices>(std::move(providers), home_, catalog_,
                                                 applications_, port_, detector_);
  EXPECT_EQ(plan_error(id, "codex"), "subagent_unsupported");
}

TEST_F(NativePlansTest, TheExtensionsRefusalsPassUnchanged) {
  // The library's own name rules accept "plan", so the create succeeds and the refusal comes when
  // Claude Code is asked to take it.
  const std::string reserved = create("plan");
  EXPECT_EQ(plan_error(reserved, "claude-code"), "subagent_native_name_reserved");
  const std::string spaced = create("code reviewer");
  EXPECT_EQ(plan_error(spaced, "opencode"), "subagent_native_name_invalid");
  // SetUp writes this file; the extension refuses to plan an entry when it is not there.
  fs::remove(home_ / ".openclaw/openclaw.json");
  const std::string id = create("reviewer");
  EXPECT_EQ(plan_error(id, "openclaw"), "subagent_native_setup_required");
}

TEST_F(NativePlansTest, AnEmptyRolePromptNeedsAnAgentVersionThatTakesIt) {
  const std::string id = create("reviewer", {}, "");
  // Claude Code takes an empty prompt from 2.1.281 on; its version is the first word that reads.
  struct Case {
    std::string version;
    std::string outcome;
  };
  // In "claude v2.1.281" the first word does not read as a version, so the second decides and just
  // reaches the minimum. 2.1.281-beta.1 is a pre-release and ranks below 2.1.281, 2.1.0 fails
  // because 0 is less than 281, and "unknown" holds no version, which also refuses.
  for (const Case& c :
       std::vector<Case>{{"2.1.300 (Claude Code)", "planned"},
                         {"claude v2.1.281", "planned"},
                         {"2.1.281-beta.1", "subagent_empty_prompt_version_unsupported"},
                         {"2.1.0 (Claude Code)", "subagent_empty_prompt_version_unsupported"},
                         {"unknown", "subagent_empty_prompt_version_unsupported"}}) {
    // Overwrites the script of the previous round. The next plan has to see the new answer; a
    // version remembered from the round before would fail the loop.
    write_agent_program("claude", c.version);
    EXPECT_EQ(plan_error(id, "claude-code"), c.outcome) << c.version;
  }
  // OpenCode sets no minimum; Codex's extension wants a prompt whatever its version.
  EXPECT_EQ(plan_error(id, "opencode"), "planned");
  EXPECT_EQ(plan_error(id, "codex"), "subagent_native_prompt_required");
}

TEST_F(NativePlansTest, EveryMemberMustBeEnabledOnTheAgentWithItsCurrentContent) {
  const std::string id = create("reviewer", {"pdf"});
  EXPECT_EQ(plan_error(id, "claude-code"), "subagent_dependencies_not_enabled");
  apply_skill(pdf_, "claude-code");
  EXPECT_EQ(plan_error(id, "claude-code"), "planned");

  // The entry replaced by a folder of the user's own.
  const fs::path entry = home_ / ".claude/skills/pdf";
  // fs::remove takes away a file, a link or an empty folder and throws on a full one, so this step
  // relies on the managed entry not being a copied folder.
  fs::remove(entry);
  fs::create_directories(entry);
  EXPECT_EQ(plan_error(id, "claude-code"), "subagent_dependencies_not_enabled");
  fs::remove_all(entry);

  // The library content changed since the skill was applied.
  apply_skill(pdf_, "codex");
  EXPECT_EQ(plan_error(id, "codex"), "planned");
  // A second skill supplies a hash whose artifact really exists. The member can then still be
  // read, and the refusal is about codex's entry holding other content than the library.
  const auto newer = add_skill("newer");
  exec("UPDATE centers SET artifact_hash = ?1 WHERE id = ?2", newer.artifact_hash, pdf_.id);
  EXPECT_EQ(plan_error(id, "codex"), "subagent_dependencies_not_enabled");

  // A member whose stored manifest is gone cannot serve.
  exec("UPDATE centers SET artifact_hash = ?1 WHERE id = ?2", pdf_.artifact_hash, pdf_.id);
  auto artifact = catalog_->artifact_path(pdf_.artifact_hash);
  ASSERT_TRUE(artifact.has_value());
  // The hash was put back first, so codex's entry matches the library again and the missing
  // manifest is the one reason left to refuse.
  fs::remove(*artifact / "SKILL.md");
  EXPECT_EQ(plan_error(id, "codex"), "subagent_member_unavailable");
}

TEST_F(NativePlansTest, AMemberIsBoundUnderItsManagedEntryName) {
  const std::string id = create("reviewer", {"pdf"});
  auto artifact = catalog_->artifact_path(pdf_.artifact_hash);
  ASSERT_TRUE(artifact.has_value());
  // The entry gets a name other than the skill's, so the role file shows which of the two was
  // written. apply_skill would use the skill's own name, hence the direct call.
  auto plan = agent_by_id("claude-code").skill_target(home_, "pdf-tools", *artifact);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(applications_
                  ->apply_single_application(
                      pdf_, *plan,
                      persistence::ApplicationPlan{persistence::ApplicationPlanKind::enable, false})
                  .has_value());
  ASSERT_TRUE(install(id, "claude-code").has_value());
  auto role = read_front_matter_file(read_file(home_ / ".claude/agents/reviewer.md"));
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->front_matter["skills"][0].as<std::string>(), "pdf-tools");
}

TEST_F(NativePlansTest, AChangeUnderTheStoresLockIsRolledBack) {
  const std::string id = create("reviewer", {"pdf"});
  apply_skill(pdf_, "claude-code");
  apply_skill(pdf_, "codex");
  struct Case {
    std::string agent;
    std::function<void()> meanwhile;
    std::string code;
  };
  const auto newer = add_skill("newer");
  // Neither change need make a plan impossible to be refused: what counts is that the second plan
  // differs from the first. The codex change alone gives "subagent_dependencies_not_enabled" in
  // the test above, yet under the lock it is reported as stale.
  const std::vector<Case> cases = {
      {"claude-code", [&] { write_agent_program("claude", "2.1.3001 (Claude Code)"); },
       "subagent_state_stale"},
      {"codex",
       [&] {
         exec("UPDATE centers SET artifact_hash = ?1 WHERE id = ?2", newer.artifact_hash, pdf_.id);
       },
       "subagent_state_stale"},
  };
  for (const Case& c : cases) {
    InterleavedPort port(*port_, c.meanwhile);
    // The port is a local, so the shared pointer gets a deleter that does nothing. It is declared
    // before the services and therefore outlives them.
    SubagentServices services(services_->providers(), home_, catalog_, applications_,
                              std::shared_ptr<lifecycle::SubagentPort>(&port, [](auto*) {}),
                              detector_);
    // Kept in a variable because its id is needed again to look up what became of the request.
    const SubagentRequest sent = request(InstallSubagent{c.agent, id});
    EXPECT_EQ(execute_subagent_request(services, sent).error(), c.code) << c.agent;
    auto status = subagent_operation_status(services, sent.request_id);
    // The outer check is for a failed lookup, the inner one for a request the store has no record
    // of.
    ASSERT_TRUE(status.has_value() && status->has_value()) << c.agent;
    EXPECT_EQ((*status)->state, persistence::MutationState::rolled_back) << c.agent;
  }
  // The store had written the agents' files before its second check, so their absence shows that
  // the rollback removed them.
  EXPECT_FALSE(fs::exists(home_ / ".claude/agents/reviewer.md"));
  EXPECT_FALSE(fs::exists(home_ / ".codex/agents/reviewer.toml"));
  EXPECT_TRUE(stored().installations.empty());
}

}  // namespace native_plans_test
}  // namespace corvane::subagents::testing
