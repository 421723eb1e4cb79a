// What the row of an agent's own folder says in the Sources screen: how many skills the folder
// was found to hold and how many are in the library, counted the way the page counts them (the
// source's items; those of them whose decision is "managed", and the source's
// "absent_managed_count"). A skill taken in from the folder and applied back to its agent stays
// in the library, taken in from there, while the folder holds it as the library's link.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace agent_source_counts_test {

namespace fs = std::filesystem;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::format_call;

class AgentSourceCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = harness.world().home();
    write_file(home_ / ".claude/skills/review/SKILL.md", skill_text("review", "Reviews code."));
    write_file(home_ / ".claude/skills/lint/SKILL.md", skill_text("lint", "Lints."));
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    refresh();
    item_ = harness.world().text("SELECT id FROM items WHERE name = 'review'");
    ASSERT_NE(item_, "<none>");
  }

  struct Row {
    std::size_t found = 0;
    std::size_t in_library = 0;
    std::size_t undecided = 0;
    // Of in_library, those the folder lists.
    std::size_t listed_in_library = 0;
  };
  // The Claude Code folder's row.
  Row claude_row() {
    CallRecord read = harness.call("discovery_snapshot", "{}");
    EXPECT_TRUE(read.resolved) << format_call(read);
    const json::Value view = read.value();
    Row row;
    for (const auto& source : view.find("sources")->as_array()) {
      if (source.find("locator")->as_string() != (home_ / ".claude").string()) continue;
      for (const auto& item : source.find("items")->as_array()) {
        const std::string& decision = item.find("decision")->as_string();
        ++row.found;
        if (decision == "managed") ++row.listed_in_library;
        if (decision == "pending") ++row.undecided;
      }
      row.in_library = row.listed_in_library;
      if (const json::Value* absent = source.find("absent_managed_count")) {
        EXPECT_TRUE(absent->is_unsigned() && absent->as_unsigned() > 0);  // left out when none
        if (absent->is_unsigned()) row.in_library += absent->as_unsigned();
      }
    }
    return row;
  }

  void refresh() {
    CallRecord refreshed = harness.call("refresh_sources", R"({"providerId":"agent-filesystem"})");
    ASSERT_TRUE(refreshed.resolved) << format_call(refreshed);
  }

  std::string take_in_review() {
    CallRecord decided =
        harness.call("set_discovery_decisions", R"({"changes":[{"item_id":)" + json_string(item_) +
                                                    R"(,"decision":"managed"}]})");
    EXPECT_TRUE(decided.resolved) << format_call(decided);
    return harness.world().text("SELECT id FROM centers WHERE name = 'review'");
  }

  CallRecord command(const std::string& center, const char* what) {
    return harness.call("command_skill_application", R"({"centerId":)" + json_string(center) +
                                                         R"(,"agentId":"claude-code","command":")" +
                                                         what + R"("})");
  }

  void remove_from_library(const std::string& center) {
    CallRecord preview =
        harness.call("preview_skill_removal", R"({"centerId":)" + json_string(center) + "}");
    ASSERT_TRUE(preview.resolved) << format_call(preview);
    CallRecord removed = harness.call(
        "remove_skill", R"({"centerId":)" + json_string(center) + R"(,"confirmation":)" +
                            json_string(preview.value().find("confirmation")->as_string()) + "}");
    ASSERT_TRUE(removed.resolved) << format_call(removed);
  }

  CommandHarness harness;
  fs::path home_;
  std::string item_;
};

// Applying the skill puts the library's link in place of the folder, and the item that stood
// for it is retired (at the apply, and by every later scan, which does not go into links); the
// snapshot lists present items only and counts the retired ones that a library skill still has
// apart, so the row keeps review in the library while it is there.
TEST_F(AgentSourceCounts, ASkillTakenInAndAppliedBackStaysCountedInTheLibrary) {
  const std::string center = take_in_review();
  ASSERT_NE(center, "<none>");
  Row row = claude_row();
  EXPECT_EQ(row.found, 2u);
  EXPECT_EQ(row.in_library, 1u);

  CallRecord applied = command(center, "enable");
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  ASSERT_TRUE(fs::is_symlink(home_ / ".claude/skills/review"));

  // Whatever the folder is read as, review stays in the library from here, and the library's
  // link is not offered as a skill to take in.
  struct Step {
    const char* when;
    std::function<void()> act;
    std::size_t in_library;
  };
  const std::vector<Step> steps = {
      {"applied", [] {}, 1},
      {"applied and read again", [&] { refresh(); }, 1},
      {"withdrawn from the agent", [&] { ASSERT_TRUE(command(center, "disable").resolved); }, 1},
      {"withdrawn and read again", [&] { refresh(); }, 1},
      {"taken out of the library", [&] { remove_from_library(center); }, 0},
      {"taken out and read again", [&] { refresh(); }, 0},
  };
  for (const Step& step : steps) {
    step.act();
    row = claude_row();
    EXPECT_EQ(row.in_library, step.in_library) << step.when;
    EXPECT_EQ(row.undecided, 1u) << step.when;  // lint, never the library's link
    EXPECT_GE(row.found, row.listed_in_library + row.undecided) << step.when;
  }
}

// A skill removed from the library while its item was retired hands the item's decision back
// all the same: when the user puts the folder back, the row does not count it in the library
// (which holds nothing of that name) and Discovery offers it to take in again.
TEST_F(AgentSourceCounts, ASkillRemovedFromTheLibraryIsNotCountedWhenItsFolderComesBack) {
  const std::string center = take_in_review();
  ASSERT_TRUE(command(center, "enable").resolved);
  remove_from_library(center);
  ASSERT_EQ(harness.world().text("SELECT CAST(count(*) AS TEXT) FROM centers"), "0");
  ASSERT_FALSE(fs::exists(fs::symlink_status(home_ / ".claude/skills/review")));

  write_file(home_ / ".claude/skills/review/SKILL.md", skill_text("review", "Reviews code."));
  refresh();
  const Row row = claude_row();
  EXPECT_EQ(row.found, 2u);
  EXPECT_EQ(row.in_library, 0u);
  EXPECT_EQ(row.undecided, 2u);
}

}  // namespace agent_source_counts_test
}  // namespace corvane::shell
