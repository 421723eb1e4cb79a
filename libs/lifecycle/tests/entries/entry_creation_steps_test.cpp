#include "corvane/lifecycle/entries/entry_creation_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_disk_fixture.hpp"

namespace corvane::lifecycle {
namespace entry_creation_steps_test {

namespace fs = std::filesystem;
using test_support::k_operation_id;

// What can lie at an agent entry path that the creation did not make.
enum class Occupant { missing, foreign_link, folder, broken_link, file };

const char* name_of(Occupant occupant) {
  switch (occupant) {
    case Occupant::missing:
      return "missing";
    case Occupant::foreign_link:
      return "foreign_link";
    case Occupant::folder:
      return "folder";
    case Occupant::broken_link:
      return "broken_link";
    case Occupant::file:
      return "file";
  }
  return "?";
}

const std::vector<Occupant> k_occupants = {Occupant::foreign_link, Occupant::folder,
                                           Occupant::broken_link, Occupant::file};

class EntryCreationTest : public test_support::EntryDiskTest {
 protected:
  void occupy(const fs::path& at, Occupant occupant) {
    switch (occupant) {
      case Occupant::missing:
        break;
      case Occupant::foreign_link:
        link(other_content_, at);
        break;
      case Occupant::folder:
        user_folder(at);
        break;
      case Occupant::broken_link:
        link(root_ / "gone", at);
        break;
      case Occupant::file:
        write(at, "a file\n");
        break;
    }
  }
  persistence::EntryCreation planned() {
    auto creation = plan_entry_creation(entry_, content_, k_operation_id, 0);
    EXPECT_TRUE(creation.has_value()) << creation.error();
    return creation.value_or(persistence::EntryCreation{});
  }
  persistence::EntryCreation staged() {
    persistence::EntryCreation creation = planned();
    auto result = stage_entry_creation(creation);
    EXPECT_TRUE(result.has_value()) << result.error();
    return creation;
  }
};

TEST_F(EntryCreationTest, PlanningNamesTheStagingSiblingAfterTheOperationAndIndex) {
  auto creation = plan_entry_creation(entry_, content_, k_operation_id, 3);
  ASSERT_TRUE(creation.has_value()) << creation.error();
  EXPECT_EQ(creation->staging,
            skills_ / (std::string(".corvane-") + k_operation_id + "-3-created"));
  EXPECT_EQ(creation->entry, entry_);
  EXPECT_EQ(creation->target, content_);
  EXPECT_FALSE(creation->staged.has_value());
  EXPECT_FALSE(creation->allow_occupied_before_publication);
  auto occupied = plan_occupied_entry_creation(entry_, content_, k_operation_id, 3);
  ASSERT_TRUE(occupied.has_value()) << occupied.error();
  EXPECT_TRUE(occupied->allow_occupied_before_publication);
}

TEST_F(EntryCreationTest, PlanningAcceptsEveryUuidFormAndRefusesOtherIdsBeforeLookingAtTheDisk) {
  for (const char* id :
       {"0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
        "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}) {
    EXPECT_TRUE(plan_entry_creation(entry_, content_, id, 0).has_value()) << id;
  }
  user_folder(entry_);  // would be refused by the disk check, which must not be reached
  for (const char* id : {"", "not-a-uuid", " 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}) {
    auto creation = plan_entry_creation(entry_, content_, id, 0);
    ASSERT_FALSE(creation.has_value()) << id;
    EXPECT_EQ(creation.error(), "invalid_application_request") << id;
  }
  auto orphan = plan_entry_creation("review", content_, k_operation_id, 0);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error(), "Agent entry has no parent");
}

TEST_F(EntryCreationTest, PlanningRefusesAnOccupiedEntryUnlessOccupationIsAllowed) {
  for (Occupant occupant : k_occupants) {
    SCOPED_TRACE(name_of(occupant));
    occupy(entry_, occupant);
    auto creation = plan_entry_creation(entry_, content_, k_operation_id, 0);
    ASSERT_FALSE(creation.has_value());
    EXPECT_EQ(creation.error(), "application_recovery_required");
    EXPECT_TRUE(plan_occupied_entry_creation(entry_, content_, k_operation_id, 0).has_value());
    fs::remove_all(entry_);
  }
}

TEST_F(EntryCreationTest, PlanningAndStagingRefuseATakenStagingName) {
  const fs::path staging = skills_ / (std::string(".corvane-") + k_operation_id + "-0-created");
  persistence::EntryCreation creation = planned();
  for (Occupant occupant : k_occupants) {
    SCOPED_TRACE(name_of(occupant));
    occupy(staging, occupant);
    auto plan = plan_occupied_entry_creation(entry_, content_, k_operation_id, 0);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "application_recovery_required");
    const auto before = snapshot();
    persistence::EntryCreation copy = creation;
    auto staged_result = stage_entry_creation(copy);
    ASSERT_FALSE(staged_result.has_value());
    EXPECT_EQ(staged_result.error(), "application_recovery_required");
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(copy.staged.has_value());
    fs::remove_all(staging);
  }
}

TEST_F(EntryCreationTest, AForwardRunPublishesTheStagedLinkAndCompletingAgainChangesNothing) {
  persistence::EntryCreation creation = staged();
  ASSERT_TRUE(creation.staged.has_value());
  EXPECT_TRUE(is_link_to(creation.staging, content_));
  EXPECT_FALSE(present(entry_));
  EXPECT_TRUE(entry_matches_creation(creation, creation.staging).value());

  ASSERT_TRUE(publish_staged_entry(creation).has_value());
  EXPECT_TRUE(is_link_to(entry_, content_));
  EXPECT_FALSE(present(creation.staging));
  EXPECT_TRUE(entry_matches_creation(creation, entry_).value());

  const auto after = snapshot();
  ASSERT_TRUE(complete_entry_creation(creation).has_value());
  ASSERT_TRUE(complete_entry_creation(creation).has_value());
  EXPECT_EQ(snapshot(), after);
  // Publishing again is not a repeatable step: the staging link is gone.
  auto again = publish_staged_entry(creation);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "application_recovery_required");
  EXPECT_EQ(snapshot(), after);
}

TEST_F(EntryCreationTest, CompletingFromStagedPublishes) {
  persistence::EntryCreation creation = staged();
  ASSERT_TRUE(complete_entry_creation(creation).has_value());
  EXPECT_TRUE(is_link_to(entry_, content_));
  EXPECT_FALSE(present(creation.staging));
}

TEST_F(EntryCreationTest, AnOccupiedEntryIsNeverReplacedAndUndoingLeavesTheOccupant) {
  for (Occupant occupant : k_occupants) {
    SCOPED_TRACE(name_of(occupant));
    auto creation = plan_occupied_entry_creation(entry_, content_, k_operation_id, 0).value();
    occupy(entry_, occupant);
    ASSERT_TRUE(stage_entry_creation(creation).has_value());
    const auto before = snapshot();
    for (auto step : {publish_staged_entry, complete_entry_creation}) {
      auto result = step(creation);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "application_recovery_required");
      EXPECT_EQ(snapshot(), before);
    }
    // Undoing does not need the name: the staging link goes, the occupant stays as it was.
    auto expected = before;
    expected.erase(creation.staging.string());
    ASSERT_TRUE(undo_entry_creation(creation).has_value());
    ASSERT_TRUE(undo_entry_creation(creation).has_value());
    EXPECT_EQ(snapshot(), expected);
    fs::remove_all(entry_);
  }
}

TEST_F(EntryCreationTest, StagingRefusesAnEntryThatAppearedAfterPlanning) {
  for (Occupant occupant : k_occupants) {
    SCOPED_TRACE(name_of(occupant));
    persistence::EntryCreation creation = planned();
    occupy(entry_, occupant);
    const auto before = snapshot();
    auto result = stage_entry_creation(creation);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "application_recovery_required");
    EXPECT_EQ(snapshot(), before);
    fs::remove_all(entry_);
  }
}

TEST_F(EntryCreationTest, UndoingRemovesOnlyWhatTheCreationMadeAndIsRepeatable) {
  persistence::EntryCreation never_staged = planned();
  ASSERT_TRUE(undo_entry_creation(never_staged).has_value());

  persistence::EntryCreation staged_only = staged();
  ASSERT_TRUE(undo_entry_creation(staged_only).has_value());
  EXPECT_FALSE(present(staged_only.staging));

  persistence::EntryCreation published = staged();
  ASSERT_TRUE(publish_staged_entry(published).has_value());
  ASSERT_TRUE(undo_entry_creation(published).has_value());
  ASSERT_TRUE(undo_entry_creation(published).has_value());
  EXPECT_FALSE(present(entry_));
  // The link went, never what it pointed to.
  EXPECT_TRUE(present(content_ / "SKILL.md"));
}

TEST_F(EntryCreationTest, UndoingLeavesWhatTheUserPutAtTheEntryBeforeOrAfterPublication) {
  for (const bool published : {false, true}) {
    for (Occupant occupant : k_occupants) {
      SCOPED_TRACE(std::string(name_of(occupant)) + (published ? " after" : " before"));
      persistence::EntryCreation creation = staged();
      if (published) {
        ASSERT_TRUE(publish_staged_entry(creation).has_value());
        fs::remove(entry_);
      }
      occupy(entry_, occupant);
      auto expected = snapshot();
      expected.erase(creation.staging.string());
      ASSERT_TRUE(undo_entry_creation(creation).has_value());
      ASSERT_TRUE(undo_entry_creation(creation).has_value());
      EXPECT_EQ(snapshot(), expected);
      fs::remove_all(entry_);
    }
  }
}

TEST_F(EntryCreationTest, ALinkWhoseIdentityWasNeverRecordedIsNotTreatedAsTheCreations) {
  // A link made at the staging name before its identity reached the journal, and a link the
  // same name holds that was made again afterwards: neither can be told from a foreign one.
  persistence::EntryCreation relinked = staged();
  persistence::EntryCreation unrecorded = relinked;
  unrecorded.staged.reset();
  for (persistence::EntryCreation* creation : {&unrecorded, &relinked}) {
    if (creation == &relinked) {
      fs::remove(relinked.staging);
      link(content_, relinked.staging);
    }
    const auto before = snapshot();
    EXPECT_FALSE(entry_matches_creation(*creation, creation->staging).value());
    for (auto step : {publish_staged_entry, complete_entry_creation, discard_staged_entry,
                      undo_entry_creation}) {
      auto result = step(*creation);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "application_recovery_required");
      EXPECT_EQ(snapshot(), before);
    }
  }
}

TEST_F(EntryCreationTest, ADanglingLinkCountsAsPresent) {
  link(root_ / "gone", entry_);
  EXPECT_TRUE(entry_exists(entry_).value());
  EXPECT_FALSE(entry_exists(skills_ / "absent").value());
  EXPECT_FALSE(entry_exists(content_ / "SKILL.md" / "below-a-file").value());
}

TEST_F(EntryCreationTest, IdentityTextsReadBackAndOtherTextsFail) {
  auto identity = parse_entry_identity_json(R"({"device":7,"inode":42})");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->device, 7u);
  EXPECT_EQ(identity->inode, 42u);
  EXPECT_FALSE(parse_entry_identity_json("[").has_value());
  EXPECT_FALSE(parse_entry_identity_json(R"("text")").has_value());
}

}  // namespace entry_creation_steps_test
}  // namespace corvane::lifecycle
