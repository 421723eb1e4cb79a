/*
 * Runs recover_application_batches over journal rows in the states a stopped process leaves, then
 * compares the agents' folders, the mutations row and managed_entries. The rows come either from a
 * real batch that finished and was set back to "committed", or from a plan built with
 * build_batch_mutation and seeded as "prepared". A committed row is carried forward to "completed"
 * and a prepared one is undone to "rolled_back". When what recovery finds cannot be matched to the
 * plan or the row, it returns k_application_recovery_required and the row keeps its state. Several
 * tests run recovery twice to show that a settled row is left alone.
 */
#include "corvane/lifecycle/batches/application_batch_recovery.hpp"

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace application_batch_recovery_test {

namespace fs = std::filesystem;
using test_support::request_uuid;
using test_support::tree_picture;
using test_support::write_file;

class ApplicationBatchRecoveryTest : public test_support::BatchStoreTest {
 protected:
  fs::path entry_of(const std::string& agent) { return home_ / agent / "skills" / "pdf"; }

  // A payload that does not decode is noted as a failure and answered with an empty BatchMutation,
  // so callers take the first target with at(0), which throws instead of reading past the end.
  persistence::BatchMutation payload_of(int n) {
    auto row = mutation(request_uuid(n));
    auto decoded =
        persistence::decode_stored_record<persistence::BatchMutation>(row ? row->second : "");
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(persistence::BatchMutation{});
  }

  // Looks up by agent alone, which is enough while a test gives each agent one managed entry. When
  // nothing is read the answer is empty text, so a comparison with a real identity fails without
  // ending the test.
  std::string recorded_identity(const std::string& agent) {
    auto guard = store().lock_connection();
    auto text = guard->connection().query_row(
        "SELECT entry_identity_json FROM managed_entries WHERE agent_id = ?1",
        persistence::read_first_column<std::string>, agent);
    return text.value_or("");
  }

  // A batch that completed, put back to "committed" as a crash after the commit leaves it.
  void committed_enable(const std::string& agent, int n) {
    enable(agent, n);
    // Only the state goes back. The link, the store's rows and the identities in the payload stay
    // those of a finished batch, and each test then damages one of them.
    exec("UPDATE mutations SET state = 'committed' WHERE id = ?1", request_uuid(n));
  }
};

TEST_F(ApplicationBatchRecoveryTest, ALinkLostAfterTheCommitIsMadeAgainAndRecorded) {
  committed_enable("a", 1);
  const std::string before = recorded_identity("a");
  fs::remove(entry_of("a"));
  // Another link takes the old one's place first, so the rebuilt link is a new object.
  fs::create_directory_symlink("/nowhere", home_ / "a" / "skills" / "placeholder");
  auto recovered = recover_application_batches(store());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_TRUE(is_link_to_artifact(entry_of("a")));
  EXPECT_EQ(state_of(1), "completed");
  const std::string now = persistence::entry_identity_text_of_path(entry_of("a")).value();
  EXPECT_EQ(recorded_identity("a"), now);
  EXPECT_NE(now, before);
  const persistence::BatchTarget target = payload_of(1).targets.at(0);
  // The rebuilt link is staged and published like the first one, so both identities in the payload
  // must name the new object. Disk, managed_entries and journal then agree again.
  ASSERT_TRUE(target.created_identity && target.creation && target.creation->staged);
  EXPECT_EQ(persistence::serialize_entry_identity(*target.created_identity), now);
  EXPECT_EQ(target.created_identity, target.creation->staged);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target.creation->staging)));
  // A client that sends the request again after the recovery gets the finished batch's id, just as
  // if the process had never stopped.
  EXPECT_EQ(
      check_application_request_replay(store(), request_uuid(1), "print", k_set_skill_applications)
          .value(),
      std::optional(request_uuid(1)));
  // Done once, a second run changes nothing.
  const auto journal = mutation(request_uuid(1));
  const auto picture = tree_picture(home_);
  ASSERT_TRUE(recover_application_batches(store()).has_value());
  EXPECT_EQ(mutation(request_uuid(1)), journal);
  EXPECT_EQ(tree_picture(home_), picture);
}

TEST_F(ApplicationBatchRecoveryTest, ALostLinkWhoseRowMovedOnIsTakenBackAndTheRowWaits) {
  committed_enable("a", 1);
  fs::remove(entry_of("a"));
  // Device 1, inode 2 matches neither the lost link nor one made now, so the row can no longer be
  // tied to this batch. Only "a" has a managed row here, hence no WHERE.
  exec("UPDATE managed_entries SET entry_identity_json = '{\"device\":1,\"inode\":2}'");
  const auto journal = mutation(request_uuid(1));
  EXPECT_EQ(recover_application_batches(store()).error(), k_application_recovery_required);
  EXPECT_EQ(state_of(1), "committed");
  EXPECT_EQ(mutation(request_uuid(1)), journal);
  // An empty folder shows that no link is left at the entry and none at a staging name, so the row
  // that waits is not contradicted by something new on disk.
  EXPECT_EQ(tree_picture(home_ / "a" / "skills"), (std::map<std::string, std::string>{}));
}

// Unlike a free name, where the link is made again, an occupied entry is left to whoever filled
// it. The batch still completes, since waiting would block the agent until the folder went away.
TEST_F(ApplicationBatchRecoveryTest, AFolderOfTheUserAtACommittedEntryIsKeptAndTheBatchCompletes) {
  committed_enable("a", 1);
  fs::remove(entry_of("a"));
  write_file(entry_of("a") / "SKILL.md", "mine");
  const auto picture = tree_picture(home_);
  auto recovered = recover_application_batches(store());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(tree_picture(home_), picture);
  EXPECT_EQ(state_of(1), "completed");
  // The skill's row now reads the folder as the user's, and nothing is left to recover.
  EXPECT_EQ(inspect_agent_entry(store(), "c1", entry_plan("a")).value(),
            EntryObservation::occupied("directory"));
  ASSERT_TRUE(recover_application_batches(store()).has_value());
  EXPECT_EQ(tree_picture(home_), picture);
}

TEST_F(ApplicationBatchRecoveryTest, RowsGoInIdOrderAndTheFirstFailureStopsTheRun) {
  enable("a", 1);
  enable("b", 2);
  exec("UPDATE mutations SET state = 'committed'");
  // Something that is not the batch's link holds the batch's own staging name.
  const fs::path staging = payload_of(1).targets.at(0).creation->staging;
  // With its link gone, batch 1 has to make a new one, and for that it needs the staging name that
  // is about to be taken.
  fs::remove(entry_of("a"));
  write_file(staging / "SKILL.md", "not ours");
  fs::remove(entry_of("b"));
  EXPECT_EQ(recover_application_batches(store()).error(), k_application_recovery_required);
  // Batch 2 has a free staging name and could be repaired by itself. That it still waits, with no
  // link for "b", shows the run ended at batch 1.
  EXPECT_EQ(state_of(2), "committed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry_of("b"))));
  fs::remove_all(staging);
  ASSERT_TRUE(recover_application_batches(store()).has_value());
  EXPECT_EQ(state_of(1), "completed");
  EXPECT_EQ(state_of(2), "completed");
  EXPECT_TRUE(is_link_to_artifact(entry_of("a")));
  EXPECT_TRUE(is_link_to_artifact(entry_of("b")));
}

TEST_F(ApplicationBatchRecoveryTest, APreparedBatchWithAnUnjournaledStagingLinkRollsBack) {
  const auto batch =
      request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)});
  const persistence::BatchMutation planned_batch =
      build_batch_mutation(batch, lifecycle_batch_target_planners()).value();
  // The encoded plan goes straight into the journal, so the row says what was going to be done
  // while nothing has been done on disk.
  seed_mutation(request_uuid(1), "set_skill_applications", "prepared",
                persistence::encode_stored_record(planned_batch).value());
  // The process ended right after it made the staging link, before the payload said so.
  const persistence::EntryCreation creation = *planned_batch.targets[0].creation;
  ASSERT_TRUE(persistence::create_entry_link(creation.target, creation.staging).has_value());
  // The scope of an unfinished row is what keeps other changes off its agents, so it must be
  // readable from a bare plan, before any link has been recorded as made.
  const auto scope = pending_set_skill_applications_scope(mutation(request_uuid(1))->second);
  ASSERT_TRUE(scope.has_value());
  EXPECT_TRUE(scope->agent_ids.contains("a"));

  auto recovered = recover_application_batches(store());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_EQ(state_of(1), "rolled_back");
  EXPECT_EQ(tree_picture(home_ / "a" / "skills"), (std::map<std::string, std::string>{}));
  // A rolled back id is spent. Sending the same request again answers with that outcome and does
  // not run the batch a second time.
  EXPECT_EQ(run(batch).error(), "application_request_rolled_back");
}

TEST_F(ApplicationBatchRecoveryTest, AnObjectAtTheStagingNameThatIsNotThePlannedLinkStays) {
  const auto batch =
      request(1, {planned(entry_plan("a"), persistence::ApplicationPlanKind::enable)});
  const persistence::BatchMutation planned_batch =
      build_batch_mutation(batch, lifecycle_batch_target_planners()).value();
  seed_mutation(request_uuid(1), "set_skill_applications", "prepared",
                persistence::encode_stored_record(planned_batch).value());
  // A folder stands where the plan expects a link. Recovery cannot take it for its own work, so it
  // neither deletes it nor marks the batch as undone.
  write_file(planned_batch.targets[0].creation->staging / "SKILL.md", "something else");
  const auto picture = tree_picture(home_);
  EXPECT_EQ(recover_application_batches(store()).error(), k_application_recovery_required);
  EXPECT_EQ(tree_picture(home_), picture);
  EXPECT_EQ(state_of(1), "prepared");
}

TEST_F(ApplicationBatchRecoveryTest, ACompletedBatchIsCleanedWhileItLeavesAStagingLink) {
  enable("a", 1);
  const persistence::BatchTarget target = payload_of(1).targets.at(0);
  // The published link back at its staging name, as a cleanup that never ran would leave it.
  fs::rename(entry_of("a"), target.creation->staging);
  const std::string payload = mutation(request_uuid(1))->second;
  // The same payload text gives true before recovery and false after it: the answer depends on
  // what the disk holds at the staging name, not on the journal alone.
  EXPECT_TRUE(set_skill_applications_cleanup_pending(payload).value());
  ASSERT_TRUE(recover_application_batches(store()).has_value());
  EXPECT_FALSE(set_skill_applications_cleanup_pending(payload).value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(target.creation->staging)));
  EXPECT_EQ(state_of(1), "completed");
}

TEST_F(ApplicationBatchRecoveryTest, APayloadThatDoesNotReadStopsRecoveryAndStays) {
  // The JSON breaks off after the key. Recovery passes the reading error on and leaves the state
  // alone, since it cannot know which files the batch touched.
  seed_mutation(request_uuid(1), "set_skill_applications", "prepared", "{\"fingerprint\":");
  auto failed = recover_application_batches(store());
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(state_of(1), "prepared");
  // Both readers report the failure too. An answer of "no scope" or "nothing to clean" would let a
  // new batch start over unfinished work.
  EXPECT_FALSE(pending_set_skill_applications_scope("{").has_value());
  EXPECT_FALSE(set_skill_applications_cleanup_pending("{").has_value());
}

TEST_F(ApplicationBatchRecoveryTest, FinishedAndRolledBackRowsAreNotTouched) {
  enable("a", 1);
  // Reading this payload would fail as in the test before, so a successful run shows that a rolled
  // back row is passed over without being decoded.
  seed_mutation(request_uuid(2), "set_skill_applications", "rolled_back", "not even json");
  ASSERT_TRUE(recover_application_batches(store()).has_value());
  EXPECT_EQ(state_of(2), "rolled_back");
}

}  // namespace application_batch_recovery_test
}  // namespace corvane::lifecycle
