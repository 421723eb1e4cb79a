// The agents' own skill folders and the shared ~/.agents/skills as sources: skills the user
// already had there become candidates; taking one into the library and applying it back to its
// agent leaves the agent's folder holding that skill as the library's link, and the next refresh
// neither loses it nor offers the managed entry as a new candidate.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace agent_folder_sources_test {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

class AgentFolderSources : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = harness.world().home();
    write_file(home_ / ".claude/skills/review/SKILL.md", skill_text("review", "Reviews code."));
    write_file(home_ / ".claude/skills/review/checklist.md", "- tests\n");
    write_file(home_ / ".claude/skills/notes.txt", "not a skill\n");
    write_file(home_ / ".agents/skills/shared/SKILL.md", skill_text("shared", "Shared by all."));
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  }

  struct Candidate {
    std::string source_id;
    std::string locator;
    std::string id;
    std::string decision;
  };
  std::vector<Candidate> candidates(const std::string& name) {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    EXPECT_TRUE(read.resolved) << format_call(read);
    const json::Value view = read.value();
    std::vector<Candidate> out;
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("provider_id")->as_string() != "agent-filesystem") continue;
      for (const auto& item : source.find("items")->as_array()) {
        if (item.find("name")->as_string() != name) continue;
        out.push_back({source.find("id")->as_string(), source.find("locator")->as_string(),
                       item.find("id")->as_string(), item.find("decision")->as_string()});
      }
    }
    return out;
  }

  CallRecord refresh() {
    CallRecord refreshed = harness.call("refresh_sources", R"({"providerId":"agent-filesystem"})");
    EXPECT_TRUE(refreshed.resolved) << format_call(refreshed);
    return refreshed;
  }

  CommandHarness harness;
  fs::path home_;
};

TEST_F(AgentFolderSources, AnAgentsOwnSkillIsTakenInAndStaysInItsFolder) {
  refresh();
  std::vector<Candidate> review = candidates("review");
  ASSERT_EQ(review.size(), 1u);
  EXPECT_EQ(review[0].locator, (home_ / ".claude").string());
  std::vector<Candidate> shared = candidates("shared");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].locator, (home_ / ".agents/skills").string());

  CallRecord decided = harness.call("set_discovery_decisions",
                                    R"({"changes":[{"item_id":)" + json_string(review[0].id) +
                                        R"(,"decision":"managed"},{"item_id":)" +
                                        json_string(shared[0].id) + R"(,"decision":"managed"}]})");
  ASSERT_TRUE(decided.resolved) << format_call(decided);
  const std::string center =
      harness.world().text("SELECT id FROM centers WHERE kind = 'skill' AND name = 'review'");
  ASSERT_NE(center, "<none>");

  // Taking it in leaves the user's folder as it was.
  EXPECT_EQ(read_file(home_ / ".claude/skills/review/checklist.md"), "- tests\n");

  // Applying it to Claude Code, whose folder already holds it.
  CallRecord applied = harness.call(
      "command_skill_application",
      R"({"centerId":)" + json_string(center) + R"(,"agentId":"claude-code","command":"enable"})");
  const fs::path entry = home_ / ".claude/skills/review";
  ASSERT_TRUE(fs::exists(entry / "SKILL.md")) << format_call(applied);
  EXPECT_EQ(read_file(entry / "checklist.md"), "- tests\n") << format_call(applied);
  EXPECT_EQ(read_file(home_ / ".claude/skills/notes.txt"), "not a skill\n");

  // The folder's entry is now the library's managed link.
  EXPECT_TRUE(fs::is_symlink(entry));

  // The next refresh offers the managed link as no new candidate, and the library keeps the skill.
  refresh();
  EXPECT_TRUE(candidates("review").empty());
  EXPECT_EQ(harness.world().text(
                "SELECT CAST(count(*) AS TEXT) FROM centers WHERE kind = 'skill' AND name = "
                "'review'"),
            "1");
  EXPECT_EQ(read_file(entry / "checklist.md"), "- tests\n");
  ASSERT_EQ(candidates("shared").size(), 1u);
  EXPECT_EQ(candidates("shared")[0].decision, "managed");
  EXPECT_TRUE(fs::exists(home_ / ".agents/skills/shared/SKILL.md"));
}

// Open: the user's own folder, adopted as the library's link when the skill was applied, is
// not given back when the skill leaves the library, so the agent loses a skill the user had.
TEST_F(AgentFolderSources, DISABLED_LettingGoOfAnAppliedAgentSkillLeavesTheAgentItsSkill) {
  refresh();
  std::vector<Candidate> review = candidates("review");
  ASSERT_EQ(review.size(), 1u);
  const std::string change = R"({"item_id":)" + json_string(review[0].id) + R"(,"decision":)";
  ASSERT_TRUE(
      harness.call("set_discovery_decisions", R"({"changes":[)" + change + R"("managed"}]})")
          .resolved);
  const std::string center =
      harness.world().text("SELECT id FROM centers WHERE kind = 'skill' AND name = 'review'");
  CallRecord applied = harness.call(
      "command_skill_application",
      R"({"centerId":)" + json_string(center) + R"(,"agentId":"claude-code","command":"enable"})");
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  const fs::path entry = home_ / ".claude/skills/review";
  ASSERT_TRUE(fs::is_symlink(entry));

  const std::string release = R"({"changes":[)" + change + R"("ignored"}])";
  CallRecord preview = harness.call("preview_discovery_decisions", release + "}");
  ASSERT_TRUE(preview.resolved) << format_call(preview);
  CallRecord released =
      harness.call("set_discovery_decisions",
                   release + R"(,"confirmation":)" +
                       json_string(preview.value().find("confirmation")->as_string()) + "}");
  ASSERT_TRUE(released.resolved) << format_call(released);
  EXPECT_EQ(read_file(entry / "checklist.md"), "- tests\n");
  EXPECT_FALSE(fs::is_symlink(entry));
}

}  // namespace agent_folder_sources_test
}  // namespace corvane::shell
