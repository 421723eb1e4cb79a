/*
 * Exercises the batch port against a real store, with the batch apply supplied by the fixture so
 * that the port's own part can be seen alone. The store is seeded with one skill, its stored
 * folder and a plan that agree with each other. Journal rows written straight into the store then
 * decide what the port answers about a repeated request or a stored batch. The single application
 * goes the whole way: the port builds a batch, the fixture's apply verifies it and writes the
 * application row, and that row makes the same plan stale the next time.
 */
#include "corvane/lifecycle/ports/application_batch_port.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "corvane/base/uuid.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/testing/journal_test_support.hpp"

namespace corvane::lifecycle {
namespace application_batch_port_test {

namespace fs = std::filesystem;

// Has the form of an artifact hash but is not computed from any bytes. The center row, the folder
// name and the snapshot share it, which is what ties them together.
const std::string k_hash = "v2-" + std::string(64, 'a');

class ApplicationBatchPortTest : public persistence::test_support::StoreTest {
 protected:
  // The base SetUp comes first because exec, store() and root_ belong to it. The plan's entry path
  // is left uncreated while its skills folder exists, so a batch built from this plan observes an
  // absent entry.
  void SetUp() override {
    persistence::test_support::StoreTest::SetUp();
    exec(
        "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
        "VALUES ('c1', 'skill', 'PDF', 'pdf', ?1)",
        k_hash);
    fs::path artifact = persistence::artifact_path(store().content_root(), k_hash);
    fs::create_directories(artifact);
    std::ofstream(artifact / "SKILL.md") << "skill";
    fs::create_directories(root_ / "home" / "skills");
    plan_.agent_id = "a";
    plan_.home_path = root_ / "home";
    plan_.root_path = root_ / "home" / "skills";
    plan_.entry_path = plan_.root_path / "pdf";
    plan_.target_path = artifact;
    center_ = persistence::CenterSnapshot{"c1", persistence::ContentKind::skill, "PDF", k_hash,
                                          std::nullopt};
  }

  // Stands in for the lifecycle's batch apply: verifies the batch and writes its rows.
  BatchApply verifying_apply() {
    return [this](const ApplicationBatch& batch,
                  const BatchCheckpoint& checkpoint) -> base::MessageResult<std::string> {
      // The checkpoint comes before verification, so its error is the answer even for a batch that
      // would not verify.
      CORVANE_TRY(checkpoint());
      CORVANE_TRY(verify_application_batch(store(), batch));
      // Reached when both checks have passed, so seen_ holds verified batches and its size tells
      // how many got through.
      seen_.push_back(batch);
      // This row is what turns a second enable of the same skill for the same agent into a stale
      // one.
      exec("INSERT INTO agent_applications VALUES ('c1', 'a', ?1)", k_hash);
      return batch.request_id;
    };
  }

  persistence::AgentEntryPlan plan_;
  persistence::CenterSnapshot center_;
  std::vector<ApplicationBatch> seen_;
};

TEST_F(ApplicationBatchPortTest, ManagedEntryNameIsAbsentForACenterNotApplied) {
  StateStoreApplicationBatchPort port(store(), verifying_apply());
  EXPECT_EQ(port.managed_entry_name("c1", "a").value(), std::nullopt);
  // No agent_applications row is written here, so the name found below comes from the
  // managed_entries row alone.
  exec("INSERT INTO managed_entries VALUES ('a', 'pdf', 'c1', '/e', '/t', 'h', NULL)");
  EXPECT_EQ(port.managed_entry_name("c1", "a").value(), std::optional<std::string>("pdf"));
}

TEST_F(ApplicationBatchPortTest, ARepeatedRequestIsAnsweredByItsJournalRow) {
  StateStoreApplicationBatchPort port(store(), verifying_apply());
  EXPECT_EQ(port.check_request_replay("r1", "fp").value(), std::nullopt);
  const std::string batch = R"({"fingerprint":"fp","targets":[],"missing_directories":[]})";
  // The five rows differ from one another in one respect at a time: r1 is a finished run, r2 and
  // r3 differ in state, r4 in kind and r5 in payload. Each answer below can therefore be put down
  // to that one difference.
  seed_mutation("r1", "set_skill_applications", "completed", batch);
  seed_mutation("r2", "set_skill_applications", "rolled_back", batch);
  seed_mutation("r3", "set_skill_applications", "prepared", batch);
  seed_mutation("r4", "sync_skill", "completed", batch);
  seed_mutation("r5", "set_skill_applications", "completed", "{");
  EXPECT_EQ(port.check_request_replay("r1", "fp").value(), std::optional<std::string>("r1"));
  EXPECT_EQ(port.check_request_replay("r1", "other").error(), "application_request_conflict");
  EXPECT_EQ(port.check_request_replay("r2", "fp").error(), "application_request_rolled_back");
  EXPECT_EQ(port.check_request_replay("r3", "fp").error(), k_application_recovery_required);
  EXPECT_EQ(port.check_request_replay("r4", "fp").error(), "application_request_conflict");
  EXPECT_FALSE(port.check_request_replay("r5", "fp").error().empty());
}

// A completed row whose payload is no batch (a field missing, a target that does not read, a
// key given twice) is not taken for a finished run of the request: the reader's error is the
// answer, as it is for every stored record that does not read.
TEST_F(ApplicationBatchPortTest, AReplayRowWhosePayloadIsNoBatchFailsWithTheReadersError) {
  StateStoreApplicationBatchPort port(store(), verifying_apply());
  // The columns count characters up to where reading stops. In the first payload the closing brace
  // is character 20. In the second the 1 inside the list is character 32. In the third the
  // repeated key ends at character 33.
  const struct {
    const char* payload;
    const char* error;
  } cases[] = {
      {R"({"fingerprint":"fp"})", "missing field `targets` at line 1 column 20"},
      {R"({"fingerprint":"fp","targets":[1],"missing_directories":[]})",
       "invalid type: integer `1`, expected struct BatchTarget at line 1 column 32"},
      {R"({"fingerprint":"fp","fingerprint":"fp","targets":[],"missing_directories":[]})",
       "duplicate field `fingerprint` at line 1 column 33"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "q" + std::to_string(n++);
    seed_mutation(id, "set_skill_applications", "completed", c.payload);
    EXPECT_EQ(port.check_request_replay(id, "fp").error(), c.error) << c.payload;
  }
}

TEST_F(ApplicationBatchPortTest, AJournaledBatchIsReadBackByItsId) {
  StateStoreApplicationBatchPort port(store(), verifying_apply());
  EXPECT_EQ(port.load_application_mutation("b1").value(), std::nullopt);
  seed_mutation("b1", "set_skill_applications", "committed",
                "{\"fingerprint\":\"fp\",\"targets\":[],\"missing_directories\":[]}");
  // A batch always has a target; one without names no center to answer with.
  EXPECT_EQ(port.load_application_mutation("b1").error(), "application_state_invalid");
  // A payload that does not read fails with the reader's own error.
  seed_mutation("b2", "set_skill_applications", "committed", "{\"fingerprint\":\"fp\"}");
  EXPECT_EQ(port.load_application_mutation("b2").error(),
            "missing field `targets` at line 1 column 20");

  // Another kind under the same id is no batch.
  seed_mutation("s1", "sync_skill", "committed", "{}");
  // The answer is an empty value and not a reader's error, although `{}` lacks the fields a batch
  // needs: the kind decides before the payload matters.
  EXPECT_EQ(port.load_application_mutation("s1").value(), std::nullopt);
}

TEST_F(ApplicationBatchPortTest, ASingleApplicationPlansFromWhatItSeesNow) {
  StateStoreApplicationBatchPort port(store(), verifying_apply());
  const persistence::ApplicationPlan enable{persistence::ApplicationPlanKind::enable, false};
  auto first = port.apply_single_application(center_, plan_, enable);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(base::Uuid::parse(*first).has_value());
  // The returned id is the batch's request id, and the fingerprint is built from it.
  EXPECT_EQ(seen_[0].fingerprint, "single:" + *first);
  EXPECT_EQ(seen_[0].targets[0].observed, EntryObservation::absent());
  // The application row now exists, so enabling again no longer fits.
  EXPECT_EQ(port.apply_single_application(center_, plan_, enable).error(),
            k_application_state_stale);
}

TEST_F(ApplicationBatchPortTest, ACheckpointFailureEndsTheBatchBeforeItIsVerified) {
  StateStoreApplicationBatchPort port(store(), verifying_apply());
  // The batch has no targets and would fail verification. Getting "stop" first and
  // "no_detected_agents" afterwards, from the same batch, shows on which side of verification the
  // checkpoint stands.
  ApplicationBatch batch{center_, {}, "r", "f"};
  auto refused = port.apply_batch_with_checkpoint(
      batch, []() -> base::MessageResult<void> { return std::unexpected(std::string("stop")); });
  EXPECT_EQ(refused.error(), "stop");
  EXPECT_EQ(port.apply_batch(batch).error(), "no_detected_agents");
}

}  // namespace application_batch_port_test
}  // namespace corvane::lifecycle
