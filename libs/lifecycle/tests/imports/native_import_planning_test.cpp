/*
 * Tests how plan_import_native_installations treats one installed subagent when an import replaces
 * the local definitions. The fixture starts from a state in which the definitions, the recorded
 * installation and the files on disk agree; each test disturbs part of it and calls plan(). The
 * outcome is nothing to do, an entry in changes_, a device problem for that agent in problems_, or
 * a returned failure that stops the import. FakeHost stands in for the agent side and counts how
 * often it is asked for a plan.
 */
#include "corvane/lifecycle/imports/native_import_planning.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"

namespace corvane::lifecycle {
namespace native_import_planning_test {

namespace fs = std::filesystem;
using Kind = NativeImportFailure::Kind;
using content_contracts::NativeConfigContent;

class FakeHost final : public NativeSubagentHost {
 public:
  fs::path home_path;
  bool active = true;
  // When set, plan() fails with this text, which the planner passes on as the code of a device
  // problem.
  std::optional<std::string> plan_error;
  // Left empty, the plan names home_path; set, it makes the host answer for a different home than
  // the one it reports.
  fs::path plan_home;
  // Counts failed calls as well, so zero proves that the host was not asked at all.
  int plans = 0;

  fs::path home() const override { return home_path; }
  bool agent_active(const std::string&) const override { return active; }
  base::MessageResult<NativeSubagentPlan> plan(
      const std::string& agent_id, const NativeSubagentDefinition& definition) override {
    ++plans;
    if (plan_error) return std::unexpected(*plan_error);
    NativeSubagentPlan plan{agent_id, plan_home.empty() ? home_path : plan_home, {}, {"note"}};
    // Each plan holds one file. For "Reviewer" that is .agent/Reviewer.md, the path already
    // installed, while config.json5 is not planned again.
    plan.files.push_back({".agent/" + definition.name + ".md",
                          NativeConfigContent::whole_text(definition.role_prompt)});
    return plan;
  }
};

class NativeImportPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.home_path = dir_.path();
    services_.host = &host_;
    services_.bind_skill = [this](const std::string& key,
                                  const std::string&) -> base::MessageResult<NativeSkillBinding> {
      // The key "unbound" is the one that fails to bind. Other keys get a path under skills/,
      // which is not created on disk.
      if (key == "unbound")
        return std::unexpected(std::string("subagent_dependencies_not_enabled"));
      return NativeSkillBinding{key, dir_.path() / "skills" / key};
    };
    services_.read_native_file =
        [](const fs::path& home,
           const std::string& path) -> base::MessageResult<std::optional<std::string>> {
      // An absent file is a successful empty result, not an error, so the planner can tell a
      // deleted file from one that could not be read.
      if (!fs::exists(home / path)) return std::nullopt;
      return persistence::testing::read_file(home / path);
    };
    definition_ = {"Reviewer", "reviews", "You review.", {"lint"}};
    key_ = content_contracts::name_key("Reviewer");
    // Target and local hold the same definition under the same key, which is what makes the
    // subagent count as unchanged.
    target_[key_] = definition_;
    local_[key_] = definition_;
    persistence::testing::write_file(dir_.path() / ".agent/Reviewer.md", "You review.");
    persistence::testing::write_file(dir_.path() / "config.json5",
                                     "{agents: {reviewer: {model: 'x'}}}");
    // Revision 4 matches subagent_, and the home matches the host's, so neither gives a reason to
    // replan or fail.
    installation_ = {"sub-1", "codex", 4, dir_.path().string(), {}};
    installation_.files.push_back(
        {".agent/Reviewer.md", NativeConfigContent::whole_text("You review.")});
    // Only the value at agents.reviewer belongs to the installation, not the whole file. It is
    // compared as a value, so the unquoted keys and single quotes written above do not matter.
    installation_.files.push_back(
        {"config.json5", NativeConfigContent::json_entry(
                             {"agents", "reviewer"}, json::Value(json::Object{{"model", "x"}}))});
    subagent_ = {"sub-1", "Reviewer", 4};
  }

  // changes_ and problems_ are not cleared here, so a second call in a test is handed whatever the
  // first one left in them.
  std::expected<void, NativeImportFailure> plan() {
    return plan_import_native_installations(services_, target_, local_, subagent_, installation_,
                                            changes_, problems_);
  }

  persistence::testing::TempDir dir_;
  FakeHost host_;
  NativeImportServices services_;
  ImportSubagentDefinition definition_;
  std::string key_;
  ImportDefinitions target_, local_;
  SubagentInstallation installation_;
  LocalSubagent subagent_;
  std::vector<SubagentInstallationChange> changes_;
  std::vector<persistence::SnapshotDeviceProblem> problems_;
};

TEST_F(NativeImportPlanning, UnchangedAndIntactPlansNothing) {
  ASSERT_TRUE(plan());
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(problems_.empty());
  EXPECT_EQ(host_.plans, 0);
}

TEST_F(NativeImportPlanning, AnotherHomeFailsEvenWhenNothingChanged) {
  // Definitions and files still agree, so the failure can come only from the recorded home.
  installation_.home_path = (dir_.path() / "elsewhere").string();
  EXPECT_EQ(plan().error().kind, Kind::device_conflict);
}

TEST_F(NativeImportPlanning, RemovedSubagentNeedsAnActiveAgent) {
  // A key missing from target_ means the import removes the subagent.
  target_.clear();
  host_.active = false;
  auto planned = plan();
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().kind, Kind::inactive_agent);
  EXPECT_EQ(planned.error().agent_ids, (std::vector<std::string>{"codex"}));
  host_.active = true;
  fs::remove(dir_.path() / "config.json5");  // native files are not looked at
  ASSERT_TRUE(plan());
  ASSERT_EQ(changes_.size(), 1u);
  // An empty after stands for removal of the installation.
  EXPECT_FALSE(changes_[0].after);
}

TEST_F(NativeImportPlanning, DeletedNativeFileIsReplannedAtTheSameRevision) {
  fs::remove(dir_.path() / ".agent/Reviewer.md");
  ASSERT_TRUE(plan());
  ASSERT_EQ(changes_.size(), 1u);
  ASSERT_TRUE(changes_[0].after);
  // The definition did not change, so restoring the file keeps revision 4 instead of moving to 5.
  EXPECT_EQ(changes_[0].after->revision, 4u);
  // The installation had two entries; the new plan replaces them with the host's single file.
  EXPECT_EQ(changes_[0].after->files.size(), 1u);
}

TEST_F(NativeImportPlanning, JsonEntriesConflictOnlyWhenTheValueDiffers) {
  persistence::testing::write_file(dir_.path() / "config.json5",
                                   "{agents: {reviewer: {model: 'y'}}}");
  EXPECT_EQ(plan().error().kind, Kind::device_conflict);
  // An entry of the agent's own configuration is not named as a file to move away.
  EXPECT_TRUE(plan().error().in_the_way.empty());
  // A missing entry is planned again, unlike the different value 'y' above, which would have been
  // overwritten.
  persistence::testing::write_file(dir_.path() / "config.json5", "{agents: {}}");
  ASSERT_TRUE(plan());
  EXPECT_EQ(changes_.size(), 1u);
  // Text that cannot be parsed counts as a conflict, not as a missing entry.
  persistence::testing::write_file(dir_.path() / "config.json5", "{agents: [");
  EXPECT_EQ(plan().error().kind, Kind::device_conflict);
}

// The subagent's own file changed outside Corvane is named, with its agent, for the user to
// move it away.
TEST_F(NativeImportPlanning, AnOwnFileChangedOutsideIsNamed) {
  persistence::testing::write_file(dir_.path() / ".agent/Reviewer.md", "You review, my way.");
  auto planned = plan();
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().kind, Kind::device_conflict);
  EXPECT_EQ(planned.error().in_the_way,
            (std::vector<sync_contracts::EntryInTheWay>{
                {"codex", (dir_.path() / ".agent/Reviewer.md").string()}}));
}

TEST_F(NativeImportPlanning, ChangedDefinitionTakesTheNextRevision) {
  target_[key_].role_prompt = "You review carefully.";
  ASSERT_TRUE(plan());
  ASSERT_EQ(changes_.size(), 1u);
  // One above the local revision: 4 + 1 = 5.
  EXPECT_EQ(changes_[0].after->revision, 5u);
  EXPECT_EQ(changes_[0].after->files[0].content.text, "You review carefully.");
  // At the largest 64-bit value the next revision would wrap to 0, so planning fails instead.
  subagent_.revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(plan().error().kind, Kind::device_conflict);
}

TEST_F(NativeImportPlanning, AgentSideFailuresBecomeDeviceProblems) {
  // Binding fails for this skill. The call still succeeds and plans no change, and the error text
  // becomes the problem's code.
  target_[key_].skills = {"unbound"};
  ASSERT_TRUE(plan());
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(problems_, (std::vector<persistence::SnapshotDeviceProblem>{
                           {"codex", persistence::SnapshotObjectKind::subagent, key_,
                            "subagent_dependencies_not_enabled"}}));

  // Both skills bind, so planning gets as far as the host, whose own error is then reported in the
  // same way.
  target_[key_].skills = {"lint", "format"};
  host_.plan_error = "extension_failed";
  ASSERT_TRUE(plan());
  EXPECT_EQ(problems_.back().code, "extension_failed");
}

TEST_F(NativeImportPlanning, PlanForAnotherHomeFailsTheImport) {
  // The changed description forces a new plan. The recorded home still matches, so it is the home
  // in the host's answer that fails the import, rather than becoming a device problem.
  target_[key_].description = "changed";
  host_.plan_home = dir_.path() / "other";
  EXPECT_EQ(plan().error().kind, Kind::device_conflict);
}

}  // namespace native_import_planning_test
}  // namespace corvane::lifecycle
