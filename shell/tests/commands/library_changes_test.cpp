// The skills page's changes of one library skill: revealing its entry, removing it after its
// preview, saving and restoring its versions, and checking and syncing it with its source.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/command_harness.hpp"

namespace corvane::shell {
namespace library_changes_test {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using bootstrap::testing::write_script;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

const std::vector<EmittedEvent> k_none;
// The event lists a command may be expected to emit. Tests compare the whole list, so an extra,
// missing or repeated event fails just as a wrong one does.
const std::vector<EmittedEvent> k_skills{testing::skills_invalidated()};

class LibraryChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop's openers are scripts that write down what they were asked to show.
    write_script(harness.world().bin() / "xdg-open", "echo \"$@\" >> '" + opened().string() + "'");
    // This opener always fails, so revealing has to go on to xdg-open, the one that records its
    // arguments.
    write_script(harness.world().bin() / "gdbus", "exit 1");
    ASSERT_TRUE(harness.build_runtime());
    // Whether the agents are loaded can be asked once the runtime is built, so the skip comes
    // after the build.
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    // The skill is put straight into the library with a known id and no source, which the tests of
    // missing associations rely on.
    harness.world().add_skill("center-pdf", "pdf");
  }

  // The record lies beside the programs' directory, not in it. The script appends to it, so a
  // second opening would add a line.
  fs::path opened() { return harness.world().bin().parent_path() / "opened"; }

  CommandHarness harness;
};

TEST_F(LibraryChanges, RevealShowsTheSkillsEntryInTheFileManager) {
  // The skill is enabled first so that Claude Code has an entry to reveal.
  ASSERT_TRUE(harness
                  .call("command_skill_application",
                        R"({"centerId":"center-pdf","agentId":"claude-code","command":"enable"})")
                  .resolved);
  CallRecord revealed =
      harness.call("reveal_skill_location", R"({"centerId":"center-pdf","agentId":"claude-code"})");
  ASSERT_TRUE(revealed.resolved) << format_call(revealed);
  EXPECT_EQ(revealed.json, "null");
  EXPECT_EQ(revealed.events, k_none);
  // The directory that holds the entry is opened, not the entry itself. The exact comparison, with
  // the one line break that echo adds, also shows that it was opened once.
  EXPECT_EQ(read_file(opened()), (harness.world().home() / ".claude" / "skills").string() + "\n");

  CallRecord unknown =
      harness.call("reveal_skill_location", R"({"centerId":"no-such","agentId":"claude-code"})");
  EXPECT_EQ(unknown.code(), "skill_not_found") << format_call(unknown);
  EXPECT_EQ(unknown.events, k_none);
}

TEST_F(LibraryChanges, RemoveSkillTakesThePreviewsConfirmation) {
  // The preview is asked of the services directly, because its confirmation is what the command
  // needs.
  auto preview = harness.services()->preview_skill_removal("center-pdf");
  ASSERT_TRUE(preview.has_value());

  // The two refused removals come before the real one, while the skill still exists; their errors
  // therefore concern the confirmation and not a missing skill.
  CallRecord stale =
      harness.call("remove_skill", R"({"centerId":"center-pdf","confirmation":"altered"})");
  EXPECT_EQ(stale.code(), "preview_stale") << format_call(stale);
  EXPECT_EQ(stale.events, k_none);
  CallRecord unread =
      harness.call("remove_skill", R"({"centerId":"center-pdf","confirmation":null})");
  // A null fails while the arguments are read, before the command's own checks. That error is a
  // plain JSON string and not an object with a code, so its text is compared from the opening
  // quote.
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `confirmation`")) << unread.json;

  CallRecord removed = harness.call("remove_skill", R"({"centerId":"center-pdf","confirmation":")" +
                                                        preview->confirmation + R"("})");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_EQ(removed.events, k_skills);
  EXPECT_EQ(removed.value().find("removedCenterId")->as_string(), "center-pdf");
  // The setup added one skill, so a total of 0 means that the library is empty again.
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
  // Here the skill exists and the version does not, which gives a different code from the unknown
  // skill above.
  CallRecord no_version =
      harness.call("restore_skill_version", R"({"centerId":"center-pdf","versionId":"v-none"})");
  EXPECT_EQ(no_version.code(), "version_not_found") << format_call(no_version);
  EXPECT_EQ(no_version.events, k_none);
  // A missing argument and one of the wrong type are both refused under the argument's name, and
  // neither announces a change.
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
  // A refused check still announces the skills, while the refused sync below does not. A check
  // whose arguments cannot be read announces nothing either, as it never gets as far as the
  // command.
  EXPECT_EQ(check.events, k_skills);
  CallRecord sync =
      harness.call("sync_skill_source", R"({"centerId":"center-pdf","confirmation":"x"})");
  EXPECT_FALSE(sync.resolved) << format_call(sync);
  EXPECT_EQ(sync.events, k_none);
  CallRecord unread = harness.call("check_skill_source", R"({"centerId":5})");
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `centerId`")) << unread.json;
  EXPECT_EQ(unread.events, k_none);
}

}  // namespace library_changes_test
}  // namespace corvane::shell

namespace corvane::shell {
namespace library_changes_test {

// Waits for what a background check does, for up to thirty seconds.
template <typename Done>
bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the clock, so one that already holds returns at once. On a
  // timeout the answer is false, and the caller turns that into a failure.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The skill here comes from a local directory, so a test makes an update by rewriting a file and
// needs no server.
class SkillSourceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    // The file has to be there before the source is added, because the candidate's row looked up
    // below comes from reading the directory then.
    write_team_skill("Does review things.");
    CallRecord added =
        harness.call("add_source", R"({"providerId":"local-directory","input":{"path":)" +
                                       json_string(team().string()) + "}}");
    ASSERT_TRUE(added.resolved) << format_call(added);
    const std::string source_id = added.value().as_string();
    const std::string item_id = harness.world().text("SELECT id FROM items WHERE source_id = '" +
                                                     source_id + "' AND name = 'review'");
    // What deciding to manage the candidate leaves: a library skill whose origin it is.
    harness.world().add_skill("center-review", "review");
    // This row links the skill to its candidate. A skill that is just added to the library has no
    // source, and checking it ends in source_not_associated.
    harness.world().exec("INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)",
                         "center-review", item_id);
    harness.world().exec("UPDATE decisions SET decision = 'managed' WHERE item_id = ?1", item_id);
  }

  fs::path team() { return harness.world().home() / "team"; }
  void write_team_skill(const std::string& description) {
    bootstrap::testing::write_file(team() / "review" / "SKILL.md",
                                   bootstrap::testing::skill_text("review", description));
  }

  // Starts a check and waits for it to end; the skill's source state after it.
  json::Value check() {
    CallRecord started = harness.call("check_skill_source", R"({"centerId":"center-review"})");
    EXPECT_TRUE(started.resolved) << format_call(started);
    EXPECT_EQ(started.events, k_skills);
    EXPECT_EQ(started.value().find("affected")->as_array().size(), 1u);
    EXPECT_TRUE(started.value().find("operationId")->is_string());
    // The command answers while the check is still running. A held count of zero leases is taken
    // as its end, and the skill's detail is read after that, so it shows the result and not the
    // state in between.
    EXPECT_TRUE(
        eventually([&] { return harness.services()->members().leases->held_count() == 0; }));
    auto detail = harness.services()->skill_detail("center-review");
    EXPECT_TRUE(detail.has_value());
    json::Object source;
    if (detail) {
      source.push_back("state",
                       json::Value(std::string(persistence::stored_name(detail->source.state))));
      // The confirmation is included just when there is one, so callers assert the state before
      // they read it.
      if (detail->source.confirmation) {
        source.push_back("confirmation", json::Value(*detail->source.confirmation));
      }
    }
    return json::Value(std::move(source));
  }

  CommandHarness harness;
};

TEST_F(SkillSourceCommands, ACheckedUpdateIsSyncedWithItsConfirmation) {
  // Nothing was written since the setup, so the first check has to find no difference. It sets the
  // ground for the update found later.
  EXPECT_EQ(check().find("state")->as_string(), "unchanged");
  // Without an update found by a check there is nothing to confirm, and a made-up confirmation is
  // refused without an event.
  CallRecord unchecked =
      harness.call("sync_skill_source", R"({"centerId":"center-review","confirmation":"x"})");
  EXPECT_FALSE(unchecked.resolved);
  EXPECT_EQ(unchecked.events, k_none);

  write_team_skill("Does review things better.");
  json::Value update = check();
  ASSERT_EQ(update.find("state")->as_string(), "update_available");
  const std::string confirmation = update.find("confirmation")->as_string();

  // A "0" put before the real confirmation makes it differ for certain. The refusal must leave the
  // checked update usable, since the next call syncs with the unaltered value and no new check.
  CallRecord altered =
      harness.call("sync_skill_source",
                   R"({"centerId":"center-review","confirmation":"0)" + confirmation + "\"}");
  EXPECT_EQ(altered.code(), "source_check_stale") << format_call(altered);
  EXPECT_EQ(altered.events, k_none);

  CallRecord synced =
      harness.call("sync_skill_source",
                   R"({"centerId":"center-review","confirmation":")" + confirmation + "\"}");
  ASSERT_TRUE(synced.resolved) << format_call(synced);
  EXPECT_EQ(synced.events, k_skills);
  EXPECT_TRUE(synced.value().find("sourceSynced")->as_bool());
}

}  // namespace library_changes_test
}  // namespace corvane::shell
