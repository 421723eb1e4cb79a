/*
 * Seeds journal rows and the matching disk state by hand, as an interrupted change to one skill
 * entry would leave them, then runs recover_skill_application_entries and checks both the disk and
 * the row. A prepared row is undone and ends as rolled_back; a committed one is finished and ends
 * as completed. What decides the outcome on disk is whether the entry is ours, a link to the
 * target or an equal copy of it, and whether something waits at the staged path. An error ends the
 * run with the row's state unchanged, so each test has to arrange entry, staging and row before
 * the call.
 */
#include "corvane/lifecycle/batches/skill_application_recovery.hpp"

#include <gtest/gtest.h>

#include "../recovery/recovery_test_support.hpp"

namespace corvane::lifecycle {
namespace skill_application_recovery_test {

namespace fs = std::filesystem;

class SkillApplicationRecoveryTest : public test_support::RecoveryTest {};

TEST_F(SkillApplicationRecoveryTest, PreparedEnableRemovesTheLinkItMadeWhenNothingWasMovedAside) {
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry()));
  // The staging folder exists but is empty, so there is nothing to put back at the entry; recovery
  // still has to clear the folder away.
  fs::create_directories(staged_entry("m1").parent_path());

  ASSERT_TRUE(recover_skill_application_entries(store()));
  EXPECT_FALSE(present(entry()));
  EXPECT_FALSE(present(staged_entry("m1").parent_path()));
  EXPECT_EQ(state_of("m1"), "rolled_back");
  EXPECT_TRUE(fs::is_directory(target()));  // the link went, never what it points to
}

TEST_F(SkillApplicationRecoveryTest, PreparedEnableLeavesAFolderThatIsNotOurs) {
  // Nothing is staged here, so the foreign folder stands in the way of nothing and the row can be
  // rolled back. Compare the foreign folder in
  // PreparedChangeStopsWhenAForeignFolderTookTheEntryPath, where a staged link needs the path.
  persistence::testing::write_file(entry() / "SKILL.md", "the user's own");
  seed_mutation("m1", "repair_skill", "prepared", application_payload(entry()));

  ASSERT_TRUE(recover_skill_application_entries(store()));
  EXPECT_EQ(persistence::testing::read_file(entry() / "SKILL.md"), "the user's own");
  EXPECT_EQ(state_of("m1"), "rolled_back");
}

TEST_F(SkillApplicationRecoveryTest, PreparedDisablePutsTheMovedLinkBack) {
  // The link exists only at the staged path, as after a disable that moved it away and got no
  // further.
  link(target(), staged_entry("m1"));
  seed_mutation("m1", "disable_skill", "prepared", application_payload(entry()));

  ASSERT_TRUE(recover_skill_application_entries(store()));
  EXPECT_TRUE(is_link(entry()));
  EXPECT_EQ(fs::read_symlink(entry()), target());
  EXPECT_FALSE(present(staged_entry("m1").parent_path()));
  EXPECT_EQ(state_of("m1"), "rolled_back");
}

TEST_F(SkillApplicationRecoveryTest, PreparedChangeReplacesOurOwnEntryWithTheMovedOne) {
  // The change moved the user's folder aside and had already linked the skill in its place.
  persistence::testing::write_file(staged_entry("m1") / "SKILL.md", "moved aside");
  // Entry and staged path are both taken. The entry may be removed because it links to the target;
  // without that, the user's folder couldn't return to its place.
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "prepared", application_payload(entry()));

  ASSERT_TRUE(recover_skill_application_entries(store()));
  EXPECT_FALSE(is_link(entry()));
  EXPECT_EQ(persistence::testing::read_file(entry() / "SKILL.md"), "moved aside");
  EXPECT_EQ(state_of("m1"), "rolled_back");
}

TEST_F(SkillApplicationRecoveryTest, PreparedChangeStopsWhenAForeignFolderTookTheEntryPath) {
  link(target(), staged_entry("m1"));
  persistence::testing::write_file(entry() / "notes.txt", "put here since");
  seed_mutation("m1", "disable_skill", "prepared", application_payload(entry()));
  // Taken alone, m2 could be rolled back like any enable that left its own link. That it stays
  // prepared shows that the failure of m1 ended the run.
  seed_mutation("m2", "enable_skill", "prepared", application_payload(entry("other")));
  link(target(), entry("other"));

  auto result = recover_skill_application_entries(store());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "application_recovery_required");
  EXPECT_TRUE(is_link(staged_entry("m1")));
  EXPECT_EQ(persistence::testing::read_file(entry() / "notes.txt"), "put here since");
  EXPECT_EQ(state_of("m1"), "prepared");
  // The run stopped there: the later entry is untouched.
  EXPECT_TRUE(is_link(entry("other")));
  EXPECT_EQ(state_of("m2"), "prepared");
}

TEST_F(SkillApplicationRecoveryTest, CommittedEnableLinksAMissingEntryAgainWithItsParents) {
  // The folder that holds the entries goes too, so recovery has to create the parents before it
  // can make the link.
  fs::remove_all(skills_);
  seed_mutation("m1", "enable_skill", "committed", application_payload(entry()));

  ASSERT_TRUE(recover_skill_application_entries(store()));
  ASSERT_TRUE(is_link(entry()));
  EXPECT_EQ(fs::read_symlink(entry()), target());
  EXPECT_EQ(state_of("m1"), "completed");
}

TEST_F(SkillApplicationRecoveryTest, CommittedEntriesThatAreOursAreAccepted) {
  // A folder with the target's content is accepted as it stands and isn't turned into a link,
  // which the is_link check on "copy" confirms below.
  copy_of_target(entry("copy"));
  link(target(), entry("linked"));
  link(target(), staged_entry("m3"));
  seed_mutation("m1", "repair_skill", "committed", application_payload(entry("copy")));
  seed_mutation("m2", "enable_skill", "committed", application_payload(entry("linked")));
  // A committed disable checks nothing at the agent's side; its staging goes.
  seed_mutation("m3", "disable_skill", "committed", application_payload(entry("gone")));

  ASSERT_TRUE(recover_skill_application_entries(store()));
  EXPECT_EQ(state_of("m1"), "completed");
  EXPECT_EQ(state_of("m2"), "completed");
  EXPECT_EQ(state_of("m3"), "completed");
  EXPECT_FALSE(is_link(entry("copy")));
  EXPECT_FALSE(present(staged_entry("m3").parent_path()));
  // The staged link of m3 pointed here; clearing the staging must remove the link without
  // following it.
  EXPECT_TRUE(fs::is_directory(target()));
}

TEST_F(SkillApplicationRecoveryTest, CommittedEntryThatPointsElsewhereStopsTheRun) {
  // Each case puts a different occupant at the entry. The lambdas capture nothing, so they convert
  // to the plain function pointer; the second argument matters only to the link case.
  const struct {
    const char* name;
    void (*make)(const fs::path& entry, const fs::path& elsewhere);
  } cases[] = {
      {"link elsewhere", [](const fs::path& e, const fs::path& x) { link(x, e); }},
      {"different folder",
       [](const fs::path& e, const fs::path&) {
         persistence::testing::write_file(e / "SKILL.md", "other");
       }},
      {"a file",
       [](const fs::path& e, const fs::path&) { persistence::testing::write_file(e, "file"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids run m0, m1, m2 and name the entry as well, so an occupant left by one case isn't in the
    // way of the next.
    const std::string id = "m" + std::to_string(n++);
    c.make(entry(id), root_);
    seed_mutation(id, "enable_skill", "committed", application_payload(entry(id)));
    auto result = recover_skill_application_entries(store());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "committed Skill entry is occupied by an unknown target");
    EXPECT_EQ(state_of(id), "committed");
    // The refused row is still committed and would stop the next case's run too. Marking it
    // rolled_back takes it out of recovery's reach.
    exec("UPDATE mutations SET state = 'rolled_back' WHERE id = ?1", id);
  }
}

TEST_F(SkillApplicationRecoveryTest, FinishedAndOtherKindsAreLeftAlone) {
  link(target(), entry());
  seed_mutation("m1", "enable_skill", "rolled_back", application_payload(entry()));
  seed_mutation("m2", "enable_skill", "completed", application_payload(entry()));
  // The payload can't be parsed, so success here also proves that rows of this kind are passed
  // over before their payload is read.
  seed_mutation("m3", "set_skill_applications", "prepared", "not even json");

  ASSERT_TRUE(recover_skill_application_entries(store()));
  EXPECT_TRUE(is_link(entry()));
  EXPECT_EQ(state_of("m1"), "rolled_back");
  EXPECT_EQ(state_of("m2"), "completed");
  EXPECT_EQ(state_of("m3"), "prepared");
}

TEST_F(SkillApplicationRecoveryTest, UnreadablePayloadOrUnsafeIdStopsWithNothingTouched) {
  // An empty payload stands for a valid one, filled in inside the loop, so the last case can fail
  // only for its id. An empty message_start accepts any error text.
  const struct {
    const char* id;
    std::string payload;
    const char* message_start;
  } cases[] = {
      {"m1", "{\"center_id\":\"c\"}", "missing field"},
      {"m1", "[]x", ""},
      {"../../escape", "", "artifact operation failed: unsafe operation identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The cases share one entry and reuse the id m1, so the row is cleared here and the link
    // removed at the end of each round.
    exec("DELETE FROM mutations");
    link(target(), entry());
    const std::string payload = c.payload.empty() ? application_payload(entry()) : c.payload;
    seed_mutation(c.id, "enable_skill", "prepared", payload);
    auto result = recover_skill_application_entries(store());
    ASSERT_FALSE(result);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(result.error().rfind(c.message_start, 0), 0u) << result.error();
    EXPECT_TRUE(is_link(entry()));
    EXPECT_EQ(state_of(c.id), "prepared");
    fs::remove(entry());
  }
}

}  // namespace skill_application_recovery_test
}  // namespace corvane::lifecycle
