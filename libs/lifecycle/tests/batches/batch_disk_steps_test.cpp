/*
 * Checks what finishing, rolling back and clearing up an application batch do to the disk, and how
 * a batch's row moves between states. Tests of disk steps build a batch record by hand, put
 * folders and links into the state a batch could leave behind, call one step and look at the disk
 * again. Request id 1 and target index 0 recur because the staging folder is found through them.
 * Refusals are compared with the exact error constant, and refused entries are checked to be still
 * in place.
 */
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace batch_disk_steps_test {

namespace fs = std::filesystem;
using test_support::k_other_hash;
using test_support::request_uuid;
using test_support::tree_picture;
using test_support::write_file;

class BatchDiskStepsTest : public test_support::BatchStoreTest {
 protected:
  void SetUp() override {
    BatchStoreTest::SetUp();
    // A second real artifact, so that a link can point at existing content that is not what the
    // plan names.
    write_file(artifact(k_other_hash) / "SKILL.md", "other");
    entry_ = home_ / "a" / "skills" / "pdf";
  }

  // Creation, replacement and created identity stay unset here. Each test adds just the part of
  // the record its step is meant to read, so a missing part is deliberate.
  persistence::BatchTarget target_of(persistence::ApplicationPlanKind kind) {
    persistence::BatchTarget target;
    target.center = center_;
    target.entry = entry_plan("a");
    target.plan = persistence::ApplicationPlan{kind, false};
    return target;
  }

  // A retarget of a link to the other artifact, swapped in and its old link parked.
  persistence::BatchTarget swapped_retarget() {
    // The old link has to be on disk before the swap is planned, since it is what ends up parked.
    // Staging then comes before completing, and afterwards the entry points at the plan's target.
    EXPECT_TRUE(persistence::create_entry_link(artifact(k_other_hash), entry_).has_value());
    persistence::BatchTarget target = target_of(persistence::ApplicationPlanKind::retarget_managed);
    target.replacement =
        new_entry_replacement(entry_, target.entry.target_path, request_uuid(1), 0).value();
    EXPECT_TRUE(stage_replacement(*target.replacement).has_value());
    EXPECT_TRUE(complete_replacement(*target.replacement).has_value());
    return target;
  }

  fs::path entry_;
};

TEST_F(BatchDiskStepsTest, FinishingDeletesTheParkedEntryOnceAndCanRunAgain) {
  const persistence::BatchTarget target = swapped_retarget();
  // Encoded once, before finishing, and asked about again afterwards: the answer turns from true
  // to false because the parked link is gone, not because the record changed.
  const std::string payload =
      persistence::encode_stored_record(persistence::BatchMutation{"f", {target}, {}}).value();
  EXPECT_TRUE(application_batch_has_leftovers(payload).value());
  // Gives the batch a staging folder with a subfolder for target 0, so the later check that the
  // folder is gone has something to prove.
  fs::create_directories(batch_staging_path(store().content_root(), request_uuid(1)) / "0");
  ASSERT_TRUE(finish_application_batch(store().content_root(), request_uuid(1), {target}));
  EXPECT_FALSE(application_batch_has_leftovers(payload).value());
  EXPECT_FALSE(fs::exists(batch_staging_path(store().content_root(), request_uuid(1))));
  // The second run finds neither the parked link nor the staging folder and must still succeed, so
  // that a finish that stopped part way can be repeated. The live link has to survive both runs.
  EXPECT_TRUE(finish_application_batch(store().content_root(), request_uuid(1), {target}));
  EXPECT_EQ(fs::read_symlink(entry_), target.entry.target_path);
}

TEST_F(BatchDiskStepsTest, TheLeftoverTestLooksAtTheDiskEachTimeItIsAskedTheSamePayload) {
  persistence::BatchTarget target = target_of(persistence::ApplicationPlanKind::enable);
  persistence::EntryCreation creation;
  creation.entry = entry_;
  creation.target = target.entry.target_path;
  // The staged path lies beside the entry, in the agent's own root, so the leftover test has to
  // look there as well as in the store.
  creation.staging = entry_.parent_path() / ".corvane-staged";
  target.creation = creation;
  const std::string payload =
      persistence::encode_stored_record(persistence::BatchMutation{"f", {target}, {}}).value();

  EXPECT_FALSE(application_batch_has_leftovers(payload).value());
  write_file(creation.staging, "left behind");
  EXPECT_TRUE(application_batch_has_leftovers(payload).value());
  // The same payload is asked about three times and answers false, true, false. An answer
  // remembered per payload would fail here.
  fs::remove(creation.staging);
  EXPECT_FALSE(application_batch_has_leftovers(payload).value());

  // An agent's root made a link since: what is left there still counts, and a change that
  // left nothing is not held up by the root.
  write_file(creation.staging, "left behind");
  // The payload still names the staged file through "skills", which now resolves to "real-skills",
  // so the file is found through the link. Deleting it by its real path must clear the answer
  // again.
  fs::rename(home_ / "a" / "skills", home_ / "a" / "real-skills");
  fs::create_directory_symlink(home_ / "a" / "real-skills", home_ / "a" / "skills");
  EXPECT_TRUE(application_batch_has_leftovers(payload).value());
  fs::remove(home_ / "a" / "real-skills" / ".corvane-staged");
  EXPECT_FALSE(application_batch_has_leftovers(payload).value());

  // A payload that cannot be read is refused alike each time.
  const auto first = application_batch_has_leftovers("{\"fingerprint\":");
  // Reading error() needs a failed result, so the test stops here if the broken payload was
  // accepted.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(application_batch_has_leftovers("{\"fingerprint\":").error(), first.error());
}

TEST_F(BatchDiskStepsTest, TheBatchStagingFolderIsOptionalAndNeverOutsideTheStore) {
  // No staging folder exists yet, and removing it counts as done.
  EXPECT_TRUE(remove_batch_staging(store().content_root(), request_uuid(1)).has_value());
  fs::create_directories(root_ / "kept");
  // An id such as "../kept" would climb out of the folder it is joined to, so it is refused before
  // anything is deleted.
  for (const char* id : {"..", "../kept", ""}) {
    EXPECT_EQ(remove_batch_staging(store().content_root() / ".entries" / "x", id).error(),
              k_invalid_application_request)
        << id;
  }
  EXPECT_TRUE(fs::exists(root_ / "kept"));
}

TEST_F(BatchDiskStepsTest, OnlyALinkToTheTargetIsRemovedAsTheBatchsOwn) {
  const fs::path target = artifact(center_.artifact_hash);
  // `make` sets up the entry and `removed` says whether the step may succeed. An entry that is
  // already absent counts as success.
  struct Case {
    const char* name;
    std::function<void()> make;
    bool removed;
  };
  // An ASSERT inside these lambdas ends just the lambda. A failed set-up is reported, but the loop
  // still goes on to the checks.
  const std::vector<Case> cases = {
      {"nothing there", [] {}, true},
      {"link to the target", [&] { ASSERT_TRUE(persistence::create_entry_link(target, entry_)); },
       true},
      {"link elsewhere",
       [&] { ASSERT_TRUE(persistence::create_entry_link(artifact(k_other_hash), entry_)); }, false},
      {"ordinary folder", [&] { write_file(entry_ / "SKILL.md", "mine"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case. remove_all deletes a link itself and does not follow it, so the
    // artifact behind it survives for the next case.
    fs::remove_all(entry_);
    c.make();
    const auto picture = tree_picture(home_);
    auto done = remove_entry_if_links_to(entry_, target);
    EXPECT_EQ(done.has_value(), c.removed);
    if (c.removed) {
      // symlink_status looks at the link itself. A plain exists would follow it and report a
      // dangling link as absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(entry_)));
    } else {
      EXPECT_EQ(done.error(), k_application_recovery_required);
      EXPECT_EQ(tree_picture(home_), picture);
    }
  }
  // Checked after the last case: taking away the link must not have reached through to the
  // artifact's content.
  EXPECT_TRUE(fs::exists(target / "SKILL.md"));
}

TEST_F(BatchDiskStepsTest, RollingBackALinkMadeInPlaceNeedsItsJournaledIdentity) {
  persistence::BatchTarget target = target_of(persistence::ApplicationPlanKind::enable);
  ASSERT_TRUE(persistence::create_entry_link(target.entry.target_path, entry_));
  // The link points at the right target, but the record holds no created identity, so it could be
  // someone else's. Rollback refuses and leaves it until the identity read from the entry is put
  // into the record.
  persistence::BatchMutation batch{"f", {target}, {}};
  EXPECT_EQ(roll_back_application_batch(store().content_root(), request_uuid(1), batch).error(),
            k_application_recovery_required);
  EXPECT_TRUE(fs::is_symlink(entry_));
  batch.targets[0].created_identity = read_entry_identity(entry_).value();
  ASSERT_TRUE(roll_back_application_batch(store().content_root(), request_uuid(1), batch));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry_)));
}

TEST_F(BatchDiskStepsTest, RollingBackRemovesOnlyEmptyCreatedFoldersDeepestFirst) {
  const fs::path x = home_ / "b" / ".x";
  fs::create_directories(x / "skills");
  fs::create_directories(home_ / "c" / "kept");
  write_file(home_ / "c" / "kept" / "note", "user");
  // The order matters: "skills" is listed before ".x", which is empty only once "skills" is gone.
  // The folder with a note in it stays, the one that does not exist is passed over, and neither
  // makes the rollback fail.
  persistence::BatchMutation batch{
      "f", {}, {x / "skills", x, home_ / "c" / "kept", home_ / "gone"}};
  ASSERT_TRUE(roll_back_application_batch(store().content_root(), request_uuid(1), batch));
  EXPECT_FALSE(fs::exists(x));
  EXPECT_TRUE(fs::exists(home_ / "c" / "kept" / "note"));
}

TEST_F(BatchDiskStepsTest, AnEntryParkedInTheBatchStagingGoesBackToItsPath) {
  persistence::BatchTarget target = target_of(persistence::ApplicationPlanKind::retarget_managed);
  // "0" is the target's index in the batch. The record carries no replacement, so rollback has to
  // find the old link by this place alone, put it back over the new one and drop the staging
  // folder.
  const fs::path parked =
      batch_staging_path(store().content_root(), request_uuid(1)) / "0" / "entry";
  ASSERT_TRUE(persistence::create_entry_link(artifact(k_other_hash), parked));
  ASSERT_TRUE(persistence::create_entry_link(target.entry.target_path, entry_));
  ASSERT_TRUE(roll_back_application_batch(store().content_root(), request_uuid(1),
                                          persistence::BatchMutation{"f", {target}, {}}));
  EXPECT_EQ(fs::read_symlink(entry_), artifact(k_other_hash));
  EXPECT_FALSE(fs::exists(batch_staging_path(store().content_root(), request_uuid(1))));
}

TEST_F(BatchDiskStepsTest, StateMovesNeedTheRowInTheExpectedState) {
  // Three refusals follow: row 1 is in another state than expected, row 2 is in the right state
  // but belongs to another kind of operation, and row 3 does not exist. Then the one matching move
  // succeeds and row 2 is unchanged.
  seed_mutation(request_uuid(1), "set_skill_applications", "prepared");
  seed_mutation(request_uuid(2), "sync_skill", "committed");
  EXPECT_EQ(move_batch_state(store(), request_uuid(1), "committed", "completed").error(),
            k_application_recovery_required);
  EXPECT_EQ(move_batch_state(store(), request_uuid(2), "committed", "completed").error(),
            k_application_recovery_required);
  EXPECT_EQ(move_batch_state(store(), request_uuid(3), "prepared", "rolled_back").error(),
            k_application_recovery_required);
  ASSERT_TRUE(move_batch_state(store(), request_uuid(1), "prepared", "rolled_back"));
  EXPECT_EQ(state_of(1), "rolled_back");
  EXPECT_EQ(state_of(2), "committed");
}

}  // namespace batch_disk_steps_test
}  // namespace corvane::lifecycle
