/*
 * Recovers one target of a batch from its record: a missing entry is linked again, its identity
 * goes into the batch and the updated batch is handed to a recorder callback. The fixture holds a
 * batch with a single enable target and a fake recorder that keeps what it was given and returns a
 * chosen answer. Tests change the entry or its recorded identity between calls and check both disk
 * and recorder. The last test covers how a pending payload is read into the ids and paths it
 * touches.
 */
#include "corvane/lifecycle/batches/batch_recovery.hpp"

#include <gtest/gtest.h>

#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/persistence/testing/artifact_test_support.hpp"
#include "corvane/platform/testing/permissions_bind.hpp"

namespace corvane::lifecycle {
namespace batch_recovery_test {

namespace fs = std::filesystem;

// Holds owned strings because the recorder receives the mutation id and payload as views, which
// need not outlive the call.
struct Recorded {
  std::optional<std::string> new_identity;
  std::optional<std::string> former_identity;
  std::string mutation_id;
  std::string payload;
};

class BatchRecoveryTest : public ::testing::Test {
 protected:
  // The agent's root ".claude/skills" is deliberately not created, while `create_root` is set:
  // recovery has to make the folders as well as the link. The target starts without a created
  // identity.
  void SetUp() override {
    home_ = dir_.path() / "home";
    artifact_ = dir_.path() / "content" / "artifact";
    fs::create_directories(home_);
    fs::create_directories(artifact_);
    persistence::testing::write_file(artifact_ / "SKILL.md", "---\nname: w\n---\n");
    persistence::BatchTarget target;
    target.center.id = "c";
    target.center.name = "writer";
    target.entry.agent_id = "claude";
    target.entry.home_path = home_;
    target.entry.root_path = home_ / ".claude" / "skills";
    target.entry.entry_path = target.entry.root_path / "writer";
    target.entry.target_path = artifact_;
    target.entry.create_root = true;
    target.plan.kind = persistence::ApplicationPlanKind::enable;
    batch_.fingerprint = "f";
    batch_.targets = {target};
  }

  const fs::path& entry() const { return batch_.targets[0].entry.entry_path; }

  // A failed read is reported as a test failure and yields an empty identity, so the caller's
  // comparison goes on instead of reading a value that is not there.
  persistence::EntryIdentity identity_of_entry() {
    auto text = persistence::entry_identity_text_of_path(entry());
    EXPECT_TRUE(text) << text.error();
    return persistence::decode_stored_record<persistence::EntryIdentity>(text.value_or(""))
        .value_or(persistence::EntryIdentity{});
  }

  // The call is noted before the answer is returned, so refused recordings are counted too. The
  // callback holds `this` and must not outlive the fixture.
  EntryIdentityRecorder recorder(base::MessageResult<void> answer) {
    return [this, answer](const persistence::BatchTarget&, std::optional<std::string> new_identity,
                          std::optional<std::string> former, std::string_view mutation_id,
                          std::string_view payload) {
      recorded_.push_back({std::move(new_identity), std::move(former), std::string(mutation_id),
                           std::string(payload)});
      return answer;
    };
  }

  persistence::testing::TempDir dir_;
  fs::path home_;
  fs::path artifact_;
  persistence::BatchMutation batch_;
  std::vector<Recorded> recorded_;
};

TEST_F(BatchRecoveryTest, AMissingEntryIsLinkedAgainAndRecordedInTheBatch) {
  auto recovered = recover_application_batch_rows("m", batch_, 0, recorder({}));
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_TRUE(fs::is_symlink(entry()));
  EXPECT_EQ(fs::read_symlink(entry()), artifact_);
  const persistence::EntryIdentity created = identity_of_entry();
  // Recovery changes the batch passed in. Later calls in this test depend on that, as they compare
  // the entry with the identity stored here.
  EXPECT_EQ(batch_.targets[0].created_identity, created);
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_EQ(recorded_[0].new_identity, persistence::serialize_entry_identity(created));
  EXPECT_EQ(recorded_[0].former_identity, std::nullopt);
  EXPECT_EQ(recorded_[0].mutation_id, "m");
  // The payload must already contain the new identity when the recorder gets it. Encoding the
  // batch before setting the identity would make this comparison fail.
  EXPECT_EQ(persistence::decode_stored_record<persistence::BatchMutation>(recorded_[0].payload),
            batch_);

  // Run again: the entry is the link the batch made, so nothing more happens.
  ASSERT_TRUE(recover_application_batch_rows("m", batch_, 0, recorder({})));
  EXPECT_EQ(recorded_.size(), 1u);

  // Deleted once more: the new link replaces the recorded one, which is handed on as former.
  fs::remove(entry());
  ASSERT_TRUE(recover_application_batch_rows("m", batch_, 0, recorder({})));
  ASSERT_EQ(recorded_.size(), 2u);
  EXPECT_EQ(recorded_[1].former_identity, persistence::serialize_entry_identity(created));
}

// Where the entry cannot be looked at (a folder on its way that may not be searched), recovery
// says why and makes nothing: the agent's folder is not taken for one without the entry.
TEST_F(BatchRecoveryTest, AnEntryThatCannotBeLookedAtStopsRecoveryWithWhy) {
  const fs::path agent_folder = home_ / ".claude";
  fs::create_directories(agent_folder);
  // Both folders above stay searchable for the owner and for others, so the lookup fails at
  // ".claude" and not earlier, even when the check runs as another user.
  for (const fs::path& folder : {dir_.path(), home_}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  // Without the execute bit nothing below the folder can be looked up. Root ignores these bits, so
  // the check goes through where_permissions_bind, and an empty verdict skips the test.
  fs::permissions(agent_folder, fs::perms::owner_read | fs::perms::owner_write);
  // If the lookup works after all, the case proves nothing and counts as failed. Otherwise
  // recovery must return the very error the lookup gave.
  const auto stopped_with_the_looks_error = [this] {
    const auto look = entry_exists(entry());
    if (look.has_value()) return false;
    return recover_application_batch_rows("m", batch_, 0, recorder({})) ==
           std::unexpected(look.error());
  };
  const std::optional<bool> verdict =
      corvane::test_support::where_permissions_bind(dir_.path(), stopped_with_the_looks_error);
  // The rights come back before any skip or check, because the final look below this folder needs
  // them, and so does deleting the temporary folder.
  fs::permissions(agent_folder, fs::perms::owner_all);
  if (!verdict) GTEST_SKIP() << "no process without the right to search the folder could run";
  EXPECT_TRUE(*verdict);
  EXPECT_FALSE(fs::exists(agent_folder / "skills"));
}

TEST_F(BatchRecoveryTest, AFailedRecordingTakesTheNewLinkBack) {
  // The recorder's error comes back unchanged, and the link made just before is removed, so no
  // entry is left that the records do not know.
  auto recovered = recover_application_batch_rows(
      "m", batch_, 0, recorder(std::unexpected(std::string("managed entry changed"))));
  EXPECT_EQ(recovered, std::unexpected(std::string("managed entry changed")));
  EXPECT_FALSE(persistence::entry_path_present(entry()));
  // The batch record keeps what was made, as the journal's reader of it expects.
  EXPECT_TRUE(batch_.targets[0].created_identity.has_value());
}

TEST_F(BatchRecoveryTest, AnythingButTheBatchsOwnLinkNeedsRecovery) {
  const std::unexpected<std::string> required(std::string("application_recovery_required"));
  // An ordinary folder where the entry belongs.
  fs::create_directories(entry());
  // The identity matches what is on disk, yet the entry is a folder and not a link, so a matching
  // identity alone is not enough.
  batch_.targets[0].created_identity = identity_of_entry();
  EXPECT_EQ(recover_application_batch_rows("m", batch_, 0, recorder({})), required);
  EXPECT_TRUE(fs::is_directory(entry()));
  fs::remove(entry());

  // A link the batch did not make.
  ASSERT_TRUE(persistence::create_entry_link(artifact_, entry()));
  // The link points at the right artifact, but its identity differs from the recorded one. With no
  // identity recorded at all the answer is the same.
  batch_.targets[0].created_identity = persistence::EntryIdentity{1, 2, std::nullopt};
  EXPECT_EQ(recover_application_batch_rows("m", batch_, 0, recorder({})), required);
  batch_.targets[0].created_identity.reset();
  EXPECT_EQ(recover_application_batch_rows("m", batch_, 0, recorder({})), required);

  // The batch's own link, pointing elsewhere now.
  fs::remove(entry());
  // The reverse case: identity and link agree, but the link leads to another path than the
  // target's.
  fs::create_symlink(dir_.path() / "elsewhere", entry());
  batch_.targets[0].created_identity = identity_of_entry();
  EXPECT_EQ(recover_application_batch_rows("m", batch_, 0, recorder({})), required);
  EXPECT_TRUE(recorded_.empty());
  // The batch has one target, at index 0. Index 1 is out of range and gives the same error instead
  // of reading past the end.
  EXPECT_EQ(recover_application_batch_rows("m", batch_, 1, recorder({})), required);
}

TEST(PendingBatchScope, ReadsTheWholePayloadAsOneBatch) {
  persistence::BatchMutation batch;
  batch.fingerprint = "f";
  batch.targets.resize(1);
  batch.targets[0].center.id = "c";
  batch.targets[0].center.name = "Writer";
  batch.targets[0].entry.agent_id = "codex";
  batch.targets[0].entry.root_path = "/home/u/.codex/skills";
  const auto text = persistence::encode_stored_record(batch);
  ASSERT_TRUE(text);
  // Whitespace after the record is accepted, while a second JSON value after it is refused below.
  // The scope's path is the agent's root folder, not a single entry.
  auto scope = scope_of_pending_mutation(*text + " \n");
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(scope->center_ids, (std::set<std::string>{"c"}));
  EXPECT_EQ(scope->paths, (std::set<fs::path>{"/home/u/.codex/skills"}));
  auto trailing = scope_of_pending_mutation(*text + " {}");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos) << trailing.error();
}

}  // namespace batch_recovery_test
}  // namespace corvane::lifecycle
