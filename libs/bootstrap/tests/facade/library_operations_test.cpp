// The skill library's operations through a real runtime: a real store and the built-in agent
// extensions over a fixture home.
#include <gtest/gtest.h>

#include "../support/runtime_world.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"

namespace corvane::bootstrap {
namespace {

using testing::RuntimeWorld;
namespace fs = std::filesystem;

class LibraryOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
    if (!testing::builtin_agents_loaded(*runtime_)) GTEST_SKIP() << "built-in components not built";
  }

  void rebuild() {
    runtime_.reset();
    auto built = world_.build();
    ASSERT_TRUE(built.has_value()) << built.error().code();
    runtime_ = std::move(*built);
  }

  // The revision of the skill's line for `agent_id` in the skills view.
  std::string line_revision(const std::string& center_id, const std::string& agent_id) {
    auto snapshot = runtime_->skills_snapshot(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    if (!snapshot) return {};
    for (const auto& skill : snapshot->view.skills) {
      if (skill.id != center_id) continue;
      for (const auto& line : skill.applications) {
        if (line.agent.id == agent_id) return line.revision;
      }
    }
    ADD_FAILURE() << "no line for " << agent_id;
    return {};
  }

  catalog::SkillApplicationRequest enable_for(const std::string& center_id,
                                              const std::string& agent_id) {
    return {center_id, catalog::SkillApplicationTarget::agent(agent_id),
            catalog::SkillApplicationCommand::enable, line_revision(center_id, agent_id),
            base::Uuid::new_v4().to_string()};
  }

  void disable_codex() {
    auto registry = extension_runtime::sync_bundled_extensions(world_.data());
    ASSERT_TRUE(registry.has_value());
    auto listing = extension_runtime::load_extension_listing(**registry);
    ASSERT_TRUE(listing.has_value());
    ASSERT_TRUE(
        extension_runtime::registry_set_enabled(**registry, "agent.codex", false, listing->revision)
            .has_value());
  }

  RuntimeWorld world_;
  std::shared_ptr<DesktopRuntime> runtime_;
};

TEST_F(LibraryOperations, AppliesASkillToAnAgentAndTakesItBack) {
  world_.add_skill("center-pdf", "pdf");
  auto snapshot = runtime_->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code();
  ASSERT_EQ(snapshot->view.skills.size(), 1u);
  EXPECT_EQ(snapshot->view.total, 1u);
  EXPECT_EQ(snapshot->view.skills[0].applications.size(), snapshot->view.agents.size());

  auto request = enable_for("center-pdf", "claude-code");
  auto applied = runtime_->set_skill_applications(request);
  ASSERT_TRUE(applied.has_value()) << applied.error().code();
  EXPECT_EQ(applied->operation_id, request.request_id);
  EXPECT_FALSE(applied->view_stale());
  const fs::path entry = world_.home() / ".claude" / "skills" / "pdf";
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);

  auto receipt = runtime_->skill_application_operation(request.request_id);
  ASSERT_TRUE(receipt.has_value());
  ASSERT_TRUE(receipt->has_value());
  EXPECT_EQ((*receipt)->center_id, "center-pdf");
  EXPECT_EQ((*receipt)->agent_ids, std::vector<std::string>{"claude-code"});

  auto detail = runtime_->skill_detail("center-pdf");
  ASSERT_TRUE(detail.has_value()) << detail.error().code();

  auto disabled = runtime_->command_skill_application("center-pdf", "claude-code",
                                                      catalog::SkillApplicationCommand::disable);
  ASSERT_TRUE(disabled.has_value()) << disabled.error().code();
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
}

TEST_F(LibraryOperations, WhileClosingChangesAreRefusedAndReadsStillAnswer) {
  world_.add_skill("center-pdf", "pdf");
  auto request = enable_for("center-pdf", "claude-code");
  runtime_->begin_shutdown();
  auto applied = runtime_->set_skill_applications(request);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().code(), "runtime_closing");
  EXPECT_EQ(runtime_
                ->command_skill_application("center-pdf", "claude-code",
                                            catalog::SkillApplicationCommand::enable)
                .error()
                .code(),
            "runtime_closing");
  EXPECT_EQ(runtime_->recover_managed_state().error().code(), "runtime_closing");
  EXPECT_FALSE(fs::exists(fs::symlink_status(world_.home() / ".claude" / "skills" / "pdf")));
  EXPECT_TRUE(runtime_->skills_snapshot(std::nullopt).has_value());
  EXPECT_TRUE(runtime_->skill_detail("center-pdf").has_value());
  EXPECT_TRUE(runtime_->is_quiescent());
}

TEST_F(LibraryOperations, AnInactiveAgentBlocksTheChangesThatWouldTouchIt) {
  world_.add_skill("center-pdf", "pdf");
  ASSERT_TRUE(runtime_->set_skill_applications(enable_for("center-pdf", "codex")).has_value());
  disable_codex();
  rebuild();
  ASSERT_EQ(runtime_->members().inactive_agent_ids, std::vector<std::string>{"codex"});

  // The agent named.
  catalog::SkillApplicationRequest to_codex{
      "center-pdf", catalog::SkillApplicationTarget::agent("codex"),
      catalog::SkillApplicationCommand::disable, "any", base::Uuid::new_v4().to_string()};
  auto refused = runtime_->set_skill_applications(to_codex);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_extension_inactive");
  EXPECT_EQ(runtime_
                ->command_skill_application("center-pdf", "codex",
                                            catalog::SkillApplicationCommand::disable)
                .error()
                .code(),
            "agent_extension_inactive");
  // Every agent: refused because the skill is already applied in the inactive one.
  catalog::SkillApplicationRequest to_all{
      "center-pdf", catalog::SkillApplicationTarget::all_detected(),
      catalog::SkillApplicationCommand::disable, "any", base::Uuid::new_v4().to_string()};
  auto blocked = runtime_->set_skill_applications(to_all);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "agent_extension_inactive");
  EXPECT_EQ(blocked.error().blocked_agent_ids(), std::vector<std::string>{"codex"});
  // The applied entry is left alone.
  EXPECT_TRUE(fs::is_symlink(world_.home() / ".codex" / "skills" / "pdf"));

  // A skill that no inactive agent uses is not held back over every agent.
  world_.add_skill("center-notes", "notes");
  auto snapshot = runtime_->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value());
  std::string master_revision;
  for (const auto& skill : snapshot->view.skills) {
    if (skill.id == "center-notes" && skill.master) master_revision = skill.master->revision;
  }
  catalog::SkillApplicationRequest notes_to_all{
      "center-notes", catalog::SkillApplicationTarget::all_detected(),
      catalog::SkillApplicationCommand::enable, master_revision, base::Uuid::new_v4().to_string()};
  auto notes = runtime_->set_skill_applications(notes_to_all);
  ASSERT_TRUE(notes.has_value()) << notes.error().code();
  EXPECT_TRUE(fs::is_symlink(world_.home() / ".claude" / "skills" / "notes"));
}

TEST_F(LibraryOperations, TheStartUpRecoveryFinishesAnInterruptedChange) {
  world_.add_skill("center-pdf", "pdf");
  auto request = enable_for("center-pdf", "claude-code");
  ASSERT_TRUE(runtime_->set_skill_applications(request).has_value());
  runtime_.reset();
  // As a crash between the commit and the finishing step leaves it.
  world_.exec("UPDATE mutations SET state = 'committed' WHERE id = ?1", request.request_id);
  auto unfinished = world_.build();
  ASSERT_TRUE(unfinished.has_value());
  EXPECT_FALSE((*unfinished)->members().startup_recovery_failure.has_value());
  EXPECT_EQ(world_.text("SELECT state FROM mutations WHERE id = '" + request.request_id + "'"),
            "completed");
  auto snapshot = (*unfinished)->skills_snapshot(std::nullopt);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->view.storage_issues.empty());
  EXPECT_TRUE(fs::is_symlink(world_.home() / ".claude" / "skills" / "pdf"));
}

TEST_F(LibraryOperations, InstallingABuiltInSkillIsNeverPossible) {
  auto refused = runtime_->install_builtin_skill("anything", "claude-code");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "builtin_not_found");
  EXPECT_EQ(refused.error().get_if<ServiceError::Coded>()->message,
            "Built-in Skill was not found: anything");
}

TEST_F(LibraryOperations, RecoveringWithNothingUnfinishedSucceedsUnderALease) {
  EXPECT_TRUE(runtime_->recover_managed_state().has_value());
  EXPECT_EQ(runtime_->members().leases->held_count(), 0u);
}

}  // namespace
}  // namespace corvane::bootstrap
