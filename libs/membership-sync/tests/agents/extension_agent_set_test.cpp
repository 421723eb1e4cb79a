#include "corvane/membership_sync/agents/extension_agent_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "agent_world.hpp"
#include "corvane/extension_runtime/engine/kept_instances.hpp"

namespace corvane::membership_sync {
namespace extension_agent_set_test {

namespace fs = std::filesystem;
namespace er = extension_runtime;
using agents_testing::AgentDevice;
using agents_testing::AgentTempFolder;

// An agent the built-ins do not describe: no native roles, and a skills root a test can move.
class PlainAgent final : public er::adapter::AgentContentProvider {
 public:
  er::adapter::AgentDescriptor skills_root(const fs::path& home) const override {
    er::adapter::AgentDescriptor descriptor;
    descriptor.id = "plain";
    descriptor.display_name = "Plain";
    descriptor.user_skills_path = home / root;
    return descriptor;
  }
  std::vector<std::string> cli_candidates() const override { return {"plain"}; }
  er::SubagentCapability subagent_capability() const override { return {}; }
  std::expected<er::NativeSubagentPlan, er::adapter::CodedError> subagent_plan(
      const fs::path&, const er::NativeSubagentDefinition&) const override {
    ++plans;
    return std::unexpected(er::adapter::CodedError{"unexpected", "not asked"});
  }
  std::expected<persistence::AgentEntryPlan, er::adapter::CodedError> skill_target(
      const fs::path& home, std::string_view skill_name,
      const fs::path& artifact_path) const override {
    return persistence::AgentEntryPlan{
        "plain", home, home / root, home / root / std::string(skill_name), artifact_path, true};
  }

  std::string root = ".plain/skills";
  mutable std::atomic<int> plans{0};
};

class ExtensionAgentSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    claude_ = device_.builtin_agent("claude-code");
    if (!claude_) GTEST_SKIP() << "the built-in agent extensions were not built";
    device_.install_program("claude", "2.0.0");
    plain_ = std::make_shared<PlainAgent>();
  }

  ExtensionAgentSetFactory factory(const fs::path& home) {
    return ExtensionAgentSetFactory(
        {claude_, plain_}, home, device_.detector({{"claude-code", "claude"}, {"plain", "plain"}}));
  }

  AgentTempFolder folder_;
  AgentDevice device_{folder_.path()};
  std::shared_ptr<const er::adapter::ExtensionAgent> claude_;
  std::shared_ptr<PlainAgent> plain_;
};

TEST_F(ExtensionAgentSetTest, AnswersFromTheProbeTakenWhenItWasOpened) {
  const auto set = factory(device_.home()).open_agent_set();
  EXPECT_EQ(set->home(), device_.home());
  EXPECT_EQ(set->agent_roots(), (std::vector<fs::path>{device_.home() / ".claude/skills",
                                                       device_.home() / ".plain/skills"}));
  EXPECT_TRUE(set->is_agent_available("claude-code"));

  const fs::path artifact = folder_.path() / "content" / "sha256" / "x";
  auto target = set->agent_skill_target("claude-code", "Code Review", artifact);
  ASSERT_TRUE(target.has_value()) << target.error().code;
  EXPECT_EQ(target->agent_id, "claude-code");
  EXPECT_EQ(target->entry_path, device_.home() / ".claude/skills/Code Review");
  EXPECT_EQ(target->target_path, artifact);

  // Known and without a problem, but its program is not installed: available by its record
  // alone, unavailable for what it would have to do.
  EXPECT_TRUE(set->is_agent_available("plain"));
  const lifecycle::AgentSetError unavailable{"agent_unavailable",
                                             "Agent is unavailable on this device"};
  EXPECT_EQ(set->agent_skill_target("plain", "Code Review", artifact).error(), unavailable);
  EXPECT_EQ(set->agent_skill_target("codex", "Code Review", artifact).error(), unavailable);
  EXPECT_FALSE(set->is_agent_available("codex"));
  EXPECT_FALSE(set->is_agent_available("claude"));
}

TEST_F(ExtensionAgentSetTest, AnAgentWhoseHomeCheckFailedIsLeftOutEverywhere) {
  // A home that is not absolute fails the built-in's check; the set still opens.
  const auto set = factory("relative/home").open_agent_set();
  EXPECT_FALSE(set->is_agent_available("claude-code"));
  EXPECT_EQ(set->agent_skill_target("claude-code", "Writing", "/x").error().code,
            "agent_unavailable");
  for (const fs::path& root : set->agent_roots()) {
    EXPECT_NE(root, fs::path("relative/home/.claude/skills"));
  }
}

TEST_F(ExtensionAgentSetTest, NativePlansNeedRolesAndAPromptTheDetectedVersionTakes) {
  device_.install_program("plain");
  const auto set = factory(device_.home()).open_agent_set();
  lifecycle::NativeSubagentDefinition definition{
      "subagent-1", "Reviewer", "Reviews code", "You review code.\n", {}};
  auto plan = set->agent_subagent_plan("claude-code", definition);
  ASSERT_TRUE(plan.has_value()) << plan.error().code << ": " << plan.error().message;
  EXPECT_EQ(plan->agent_id, "claude-code");
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_TRUE(fs::path(plan->files[0].path)
                  .string()
                  .starts_with((device_.home() / ".claude/agents").string()));

  // This agent takes an empty prompt from a later version on than the detected 2.0.0.
  definition.role_prompt.clear();
  EXPECT_EQ(set->agent_subagent_plan("claude-code", definition).error(),
            (lifecycle::AgentSetError{"subagent_empty_prompt_version_unsupported",
                                      "Native role prompt is unsupported"}));
  // Without native roles the agent is not asked at all, whatever the prompt.
  EXPECT_EQ(set->agent_subagent_plan("plain", definition).error(),
            (lifecycle::AgentSetError{"subagent_unsupported", "Native roles are unsupported"}));
  EXPECT_EQ(plain_->plans.load(), 0);
  EXPECT_EQ(set->agent_subagent_plan("codex", definition).error().code, "agent_unavailable");
}

TEST_F(ExtensionAgentSetTest, ChangesOfTheAgentsSinceOpeningAreSeen) {
  {
    const auto set = factory(device_.home()).open_agent_set();
    EXPECT_TRUE(set->agents_unchanged());
    EXPECT_TRUE(set->agents_unchanged());
  }
  {
    const auto set = factory(device_.home()).open_agent_set();
    plain_->root = ".plain/elsewhere";
    EXPECT_FALSE(set->agents_unchanged());
    plain_->root = ".plain/skills";
  }
  {
    const auto set = factory(device_.home()).open_agent_set();
    device_.remove_program("claude");
    EXPECT_FALSE(set->agents_unchanged());
  }
}

// An import asks every agent where each skill goes: while a set is open, its agents' components
// run on a kept instance rewound before each answer, and the answers are those of fresh ones.
TEST_F(ExtensionAgentSetTest, KeepsItsAgentsInstancesOnlyWhileOpen) {
  // Another copy of the same extension answers on fresh instances; each question is new to the
  // set's copy, so none is answered from what it gave before.
  const auto reference = device_.builtin_agent("claude-code");
  const auto& instances = *claude_->component()->instances;
  const fs::path artifact = folder_.path() / "content" / "sha256" / "x";
  std::vector<std::string> names;
  std::vector<persistence::AgentEntryPlan> fresh;
  for (int i = 0; i < 24; ++i) {
    names.push_back("Skill " + std::to_string(i));
    auto plan = reference->skill_target(device_.home(), names.back(), artifact);
    ASSERT_TRUE(plan.has_value()) << plan.error().code;
    fresh.push_back(*plan);
  }
  EXPECT_FALSE(er::engine::KeptInstances::active());
  EXPECT_EQ(reference->component()->instances->idle(), 0u);

  {
    const auto set = factory(device_.home()).open_agent_set();
    EXPECT_TRUE(er::engine::KeptInstances::active());
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto plan = set->agent_skill_target("claude-code", names[i], artifact);
      ASSERT_TRUE(plan.has_value()) << plan.error().code;
      EXPECT_EQ(*plan, fresh[i]) << names[i];
      EXPECT_EQ(instances.idle(), 1u);
    }
    // A refusal answers as without the set.
    EXPECT_EQ(set->agent_skill_target("claude-code", "../up", artifact).error().code,
              "unsafe_skill_name");
  }
  EXPECT_FALSE(er::engine::KeptInstances::active());
  EXPECT_EQ(instances.idle(), 0u);
  EXPECT_EQ(claude_->skill_target(device_.home(), "After", artifact).value(),
            reference->skill_target(device_.home(), "After", artifact).value());
  EXPECT_EQ(instances.idle(), 0u);
}

}  // namespace extension_agent_set_test
}  // namespace corvane::membership_sync
