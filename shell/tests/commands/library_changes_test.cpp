// The skills page's changes of one library skill: revealing its entry, removing it after its
// preview, saving and restoring its versions, and checking and syncing it with its source.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using bootstrap::testing::write_script;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

const std::vector<EmittedEvent> k_none;
const std::vector<EmittedEvent> k_skills{testing::skills_invalidated()};

class LibraryChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop's openers are scripts that write down what they were asked to show.
    write_script(harness.world().bin() / "xdg-open", "echo \"$@\" >> '" + opened().string() + "'");
    write_script(harness.world().bin() / "gdbus", "exit 1");
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    harness.world().add_skill("center-pdf", "pdf");
  }

  fs::path opened() { return harness.world().bin().parent_path() / "opened"; }

  CommandHarness harness;
};

TEST_F(LibraryChanges, RevealShowsTheSkillsEntryInTheFileManager) {
  ASSERT_TRUE(harness
                  .call("command_skill_application",
                        R"({"centerId":"center-pdf","agentId":"claude-code","command":"enable"})")
                  .resolved);
  CallRecord revealed =
      harness.call("reveal_skill_location", R"({"centerId":"center-pdf","agentId":"claude-code"})");
  ASSERT_TRUE(revealed.resolved) << format_call(revealed);
  EXPECT_EQ(revealed.json, "null");
  EXPECT_EQ(revealed.events, k_none);
  EXPECT_EQ(read_file(opened()), (harness.world().home() / ".claude" / "skills").string() + "\n");

  CallRecord unknown =
      harness.call("reveal_skill_location", R"({"centerId":"no-such","agentId":"claude-code"})");
  EXPECT_EQ(unknown.code(), "skill_not_found") << format_call(unknown);
  EXPECT_EQ(unknown.events, k_none);
}

TEST_F(LibraryChanges, RemoveSkillTakesThePreviewsConfirmation) {
  auto preview = harness.services()->preview_skill_removal("center-pdf");
  ASSERT_TRUE(preview.has_value());

  CallRecord stale =
      harness.call("remove_skill", R"({"centerId":"center-pdf","confirmation":"altered"})");
  EXPECT_EQ(stale.code(), "preview_stale") << format_call(stale);
  EXPECT_EQ(stale.events, k_none);
  CallRecord unread =
      harness.call("remove_skill", R"({"centerId":"center-pdf","confirmation":null})");
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `confirmation`")) << unread.json;

  CallRecord removed = harness.call("remove_skill", R"({"centerId":"center-pdf","confirmation":")" +
                                                        preview->confirmation + R"("})");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_EQ(removed.events, k_skills);
  EXPECT_EQ(removed.value().find("removedCenterId")->as_string(), "center-pdf");
  EXPECT_EQ(harness.call("skills_snapshot", "{}").value().find("total")->as_unsigned(), 0u);
}

TEST_F(LibraryChanges, VersionsAreSavedAndRestoredWithTheirOwnRules) {
  CallRecord saved = harness.call("save_skill_local_content", R"({"centerId":"center-pdf"})");
  ASSERT_TRUE(saved.resolved) << format_call(saved);
  EXPECT_EQ(saved.events, k_skills);
  EXPECT_EQ(saved.value().find("value")->find("id")->as_string(), "center-pdf");

  // A save that fails is announced; a restore that fails is not.
  CallRecord unknown = harness.call("save_skill_local_content", R"({"centerId":"no-such"})");
  EXPECT_EQ(unknown.code(), "skill_not_found") << format_call(unknown);
  EXPECT_EQ(unknown.events, k_skills);
  CallRecord not_there =
      harness.call("restore_skill_version", R"({"centerId":"no-such","versionId":"v"})");
  EXPECT_EQ(not_there.code(), "skill_not_found") << format_call(not_there);
  EXPECT_EQ(not_there.events, k_none);
  CallRecord no_version =
      harness.call("restore_skill_version", R"({"centerId":"center-pdf","versionId":"v-none"})");
  EXPECT_EQ(no_version.code(), "version_not_found") << format_call(no_version);
  EXPECT_EQ(no_version.events, k_none);
  for (const char* arguments :
       {R"({"centerId":"center-pdf"})", R"({"centerId":"center-pdf","versionId":5})"}) {
    CallRecord unread = harness.call("restore_skill_version", arguments);
    EXPECT_TRUE(unread.json.starts_with("\"invalid args `versionId`")) << unread.json;
    EXPECT_EQ(unread.events, k_none);
  }
}

TEST_F(LibraryChanges, ASkillWithoutASourceIsNeitherCheckedNorSynced) {
  CallRecord check = harness.call("check_skill_source", R"({"centerId":"center-pdf"})");
  EXPECT_EQ(check.code(), "source_not_associated") << format_call(check);
  EXPECT_EQ(check.events, k_skills);
  CallRecord sync =
      harness.call("sync_skill_source", R"({"centerId":"center-pdf","confirmation":"x"})");
  EXPECT_FALSE(sync.resolved) << format_call(sync);
  EXPECT_EQ(sync.events, k_none);
  CallRecord unread = harness.call("check_skill_source", R"({"centerId":5})");
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `centerId`")) << unread.json;
  EXPECT_EQ(unread.events, k_none);
}

}  // namespace
}  // namespace corvane::shell
