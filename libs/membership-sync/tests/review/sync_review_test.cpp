// Reviewing and applying the cloud state on a device that never synchronized, with each way of
// keeping its local state, over the real stores, folders and loopback cloud of review_world.hpp.
#include "corvane/membership_sync/review/sync_review.hpp"

#include <gtest/gtest.h>

#include "corvane/base/overloaded.hpp"
#include "review_world.hpp"

namespace corvane::membership_sync::review_testing {
namespace sync_review_test {

using Choice = SnapshotSyncProtectionChoice;
using Receipt = SnapshotImportProtectionReceipt;

std::string code_of(const AccountSyncStepError& error) { return error.code(); }

TEST_F(ReviewTest, APreviewShowsTheCloudStateAndIsTheSameForAnUnchangedState) {
  const std::string before = b_library();
  const SnapshotSyncReviewPreview first = preview();
  const SnapshotSyncReviewPreview second = preview();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.confirmation.size(), 64u);
  EXPECT_EQ(first.remote, cloud_head_);
  EXPECT_EQ(first.preview.target_digest, cloud_head_.snapshot_digest);
  EXPECT_EQ(first.preview.local_digest, before);
  EXPECT_FALSE(first.preview.changes.empty());
  // The Git source has no provider on B: it is listed, and the folder source is restorable.
  ASSERT_EQ(first.sources.size(), 2u);
  std::size_t problems = 0;
  for (const SnapshotRestoreSource& source : first.sources) problems += source.problem_code ? 1 : 0;
  EXPECT_EQ(problems, first.preview.source_problems.size());

  // The preview wrote nothing but the observation: no pending record, no baseline, the same
  // library.
  EXPECT_EQ(b_pending(), std::nullopt);
  EXPECT_EQ(b_baseline(), std::nullopt);
  EXPECT_EQ(b_library(), before);
}

TEST_F(ReviewTest, ACloudWithoutStateHasNothingToReview) {
  // A binding of a generation whose cloud never received a snapshot.
  service_.update([](auto& state) { state.generation = testing::k_cloud_generation + 1; });
  const SnapshotSyncBinding next = binding_at(testing::k_cloud_generation + 1);
  testing::Device fresh = open_device(next, std::string(32, 'e'));
  fresh.baselines = std::make_shared<StateStoreSyncBaselines>(world_.b().store());
  fresh.services.baseline_store = fresh.baselines;
  // The new generation's repository is the same bare repository: empty it by deleting main.
  plain_git({"--git-dir=" + cloud_repository_.native(), "update-ref", "-d", "refs/heads/main"});
  AccountSyncServices services = b_services();
  services.git = fresh.services;
  auto prepared = prepare_sync_review(services, next, fresh.credential, {}, now_);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(code_of(prepared.error()), "snapshot_sync_cloud_state_required");
}

struct ProtectionCase {
  std::string name;
  std::function<Choice(const fs::path& backups)> choice;
};

class ReviewApplyTest : public ReviewTest, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(ReviewApplyTest, TheCloudStateReplacesTheLocalStateAfterItIsKept) {
  const std::string local_before = b_library();
  const SnapshotSyncReviewPreview shown = preview();
  const Choice choice = GetParam().choice(world_.backups());
  auto applied = apply({shown.confirmation, {}, choice});
  ASSERT_TRUE(applied) << code_of(applied.error());

  // B now has A's library and agrees with the cloud.
  EXPECT_EQ(b_library(), agents_testing::library_digest(world_.a()));
  ASSERT_TRUE(b_baseline().has_value());
  EXPECT_EQ(b_baseline()->accepted, applied->accepted);
  EXPECT_EQ(b_pending(), std::nullopt);
  EXPECT_EQ(b_.repository->read_account_head().value(), applied->accepted.revision);
  EXPECT_EQ(cloud_main(), applied->accepted.revision);
  EXPECT_EQ(applied->source_problems, shown.preview.source_problems);

  std::visit(
      base::Overloaded{
          [&](const Choice::DirectOverwrite&) {
            EXPECT_EQ(applied->protection, Receipt{Receipt::DirectOverwrite{}});
            EXPECT_EQ(applied->accepted, cloud_head_);
            EXPECT_TRUE(fs::is_empty(world_.backups()));
          },
          [&](const Choice::LocalBackup& backup) {
            const auto* saved = std::get_if<Receipt::LocalBackup>(&applied->protection.protection);
            ASSERT_NE(saved, nullptr);
            EXPECT_EQ(saved->destination, fs::path(backup.folder.parent) / backup.folder.name);
            EXPECT_EQ(applied->accepted, cloud_head_);
            // The backup holds exactly the local state that was replaced.
            using Pending = sync_contracts::SnapshotPendingProtection;
            EXPECT_TRUE(verify_saved_protection(
                            world_.b_ports(),
                            Pending{Pending::LocalBackup{saved->destination, saved->backup}},
                            local_before)
                            .has_value());
          },
          [&](const Choice::CloudVersion&) {
            const auto* kept = std::get_if<Receipt::CloudVersion>(&applied->protection.protection);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->accepted, applied->accepted);
            EXPECT_TRUE(fs::is_empty(world_.backups()));
            // The cloud moved to a commit of its own files on the protection commit, which
            // holds B's old state on the old cloud head and B's local revision.
            EXPECT_NE(applied->accepted.revision, cloud_head_.revision);
            EXPECT_EQ(applied->accepted.snapshot_digest, cloud_head_.snapshot_digest);
            EXPECT_EQ(plain_git({"--git-dir=" + cloud_repository_.native(), "rev-list", "--parents",
                                 "-n", "1", applied->accepted.revision}),
                      applied->accepted.revision + " " + kept->protected_revision + "\n");
            const std::string parents =
                plain_git({"--git-dir=" + cloud_repository_.native(), "rev-list", "--parents", "-n",
                           "1", kept->protected_revision});
            EXPECT_TRUE(
                parents.starts_with(kept->protected_revision + " " + cloud_head_.revision + " "))
                << parents;
            const SnapshotFiles kept_files =
                b_.repository->read_snapshot_tree(kept->protected_revision).value();
            EXPECT_EQ(sf::snapshot_digest(kept_files), local_before);
          },
      },
      choice.choice);
}

INSTANTIATE_TEST_SUITE_P(
    EachProtection, ReviewApplyTest,
    ::testing::Values(
        ProtectionCase{"DirectOverwrite",
                       [](const fs::path&) { return Choice{Choice::DirectOverwrite{}}; }},
        ProtectionCase{"LocalBackup",
                       [](const fs::path& backups) {
                         return Choice{Choice::LocalBackup{{backups.string(), "before-cloud"}}};
                       }},
        ProtectionCase{"CloudVersion",
                       [](const fs::path&) { return Choice{Choice::CloudVersion{}}; }}),
    [](const ::testing::TestParamInfo<ProtectionCase>& info) { return info.param.name; });

TEST_F(ReviewTest, AnApplyThatDoesNotMatchThePreviewReplacesNothing) {
  AccountSyncServices services = b_services();
  const SnapshotSyncReviewPreview shown = preview();
  ASSERT_FALSE(shown.sources.empty());
  const SourceMappings mapped = {{shown.sources.front().source_key, world_.b().home().string()}};
  const std::string local = b_library();
  const Choice overwrite{Choice::DirectOverwrite{}};
  // A mapping for a key the cloud lacks cannot even be prepared.
  EXPECT_EQ(code_of(prepare({{"unknown", "/nowhere"}}).error()), "snapshot_source_mapping_invalid");

  // Another token.
  std::string other = shown.confirmation;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  auto refused = apply({other, {}, overwrite});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "confirmation_required");

  // The token of a preview made without mappings, sent with mappings: the mappings are part of
  // the review, so the review prepared with them has another token.
  refused = apply({shown.confirmation, mapped, overwrite});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "confirmation_required");
  // And a review prepared with other mappings than the request's is refused too.
  auto prepared = prepare();
  ASSERT_TRUE(prepared);
  SnapshotSyncReviewRequest request{shown.confirmation, mapped, overwrite};
  refused = apply_sync_review(services, std::move(*prepared), b_.credential, request, now_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "confirmation_required");

  // Another device signed in.
  prepared = prepare();
  ASSERT_TRUE(prepared);
  SyncCredential other_device = b_.credential;
  other_device.device_id = std::string(32, 'f');
  refused = apply_sync_review(services, std::move(*prepared), other_device,
                              {shown.confirmation, {}, overwrite}, now_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "confirmation_required");

  // A local edit after the preview changes the token.
  agents_testing::exec(world_.b(),
                       "UPDATE subagents SET description='Changed' WHERE id='b-reviewer'");
  const std::string edited = b_library();
  ASSERT_NE(edited, local);
  refused = apply({shown.confirmation, {}, overwrite});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "confirmation_required");

  // The cloud moved after the preview.
  const SnapshotSyncReviewPreview again = preview();
  move_cloud();
  refused = apply({again.confirmation, {}, overwrite});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "confirmation_required");

  EXPECT_EQ(b_library(), edited);
  EXPECT_EQ(b_pending(), std::nullopt);
  EXPECT_EQ(b_baseline(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(world_.backups()));
}

TEST_F(ReviewTest, AChangeBetweenPreparingAndApplyingIsCaughtBeforeAnythingIsWritten) {
  AccountSyncServices services = b_services();
  const Choice backup{Choice::LocalBackup{{world_.backups().string(), "kept"}}};
  const std::string local = b_library();

  // The local state changed after the apply prepared its review.
  {
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    auto token = build_sync_review(*prepared);
    ASSERT_TRUE(token);
    agents_testing::exec(world_.b(),
                         "UPDATE subagents SET description='Edited' WHERE id='b-reviewer'");
    auto refused = apply_sync_review(services, std::move(*prepared), b_.credential,
                                     {token->confirmation, {}, backup}, now_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(code_of(refused.error()), "snapshot_baseline_stale");
    agents_testing::exec(world_.b(), "UPDATE subagents SET description='" +
                                         agents_testing::older_reviewer().description +
                                         "' WHERE id='b-reviewer'");
    ASSERT_EQ(b_library(), local);
  }
  // The cloud moved after it was prepared: refused before any commit, pin, push or backup.
  {
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    auto token = build_sync_review(*prepared);
    ASSERT_TRUE(token);
    const std::string moved = move_cloud();
    const std::size_t pushed = pushes();
    for (const Choice& choice : {backup, Choice{Choice::CloudVersion{}}}) {
      auto refused = apply_sync_review(services, *prepared, b_.credential,
                                       {token->confirmation, {}, choice}, now_);
      ASSERT_FALSE(refused);
      EXPECT_EQ(code_of(refused.error()), "snapshot_git_remote_changed");
    }
    EXPECT_EQ(pushes(), pushed);
    EXPECT_EQ(cloud_main(), moved);
  }
  // A folder name that could leave its parent.
  for (const std::string name : {"a/b", "a\\b", "..", ""}) {
    auto prepared = prepare();
    ASSERT_TRUE(prepared);
    auto token = build_sync_review(*prepared);
    ASSERT_TRUE(token);
    auto refused = apply_sync_review(
        services, std::move(*prepared), b_.credential,
        {token->confirmation, {}, Choice{Choice::LocalBackup{{world_.backups().string(), name}}}},
        now_);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(code_of(refused.error()), "snapshot_backup_folder_invalid") << name;
  }

  EXPECT_EQ(b_library(), local);
  EXPECT_EQ(b_pending(), std::nullopt);
  EXPECT_EQ(b_baseline(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(world_.backups()));
}

// The store's import refuses, as when the application stops in the middle of it.
class RefusingImporter final : public lifecycle::SyncImportPort {
 public:
  lifecycle::SnapshotImportResult import_synchronized_snapshot(
      const lifecycle::SyncImportRequest&, persistence::SourceConfigurationExporter&,
      const lifecycle::AgentSet&, const lifecycle::ImportProgressObserver&) override {
    return std::unexpected(AccountImportError(AccountImportError::Kind::StateFailed));
  }
};

TEST_F(ReviewTest, AnInterruptedApplyKeepsItsProtectionAndIsLeftPinnedForTheNextSync) {
  const std::string local = b_library();
  const SnapshotSyncReviewPreview shown = preview();
  const fs::path destination = world_.backups() / "kept";
  const Choice backup{Choice::LocalBackup{{world_.backups().string(), "kept"}}};

  auto prepared = prepare();
  ASSERT_TRUE(prepared);
  SnapshotSyncPorts failing =
      with_sync_importer(world_.b_ports(), std::make_shared<RefusingImporter>());
  AccountSyncServices services = b_services(std::make_shared<SnapshotSyncPorts>(failing));
  auto applied = apply_sync_review(services, std::move(*prepared), b_.credential,
                                   {shown.confirmation, {}, backup}, now_);
  ASSERT_FALSE(applied);
  EXPECT_EQ(code_of(applied.error()), "state_failed");
  // The error names the backup, which holds the local state, and nothing else changed.
  const auto* step = std::get_if<AccountSyncStepError::ProtectedStep>(&applied.error().value());
  ASSERT_NE(step, nullptr);
  const auto* saved = std::get_if<Receipt::LocalBackup>(&step->receipt.protection);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->destination, destination);
  EXPECT_TRUE(fs::is_directory(destination / "snapshot"));
  EXPECT_EQ(b_library(), local);
  EXPECT_EQ(b_baseline(), std::nullopt);

  // The operation is pinned with what the user confirmed, for the next synchronization.
  const std::optional<SnapshotPendingSync> pending = b_pending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->format_version, 2);
  EXPECT_EQ(pending->candidate.text(), cloud_head_.revision);
  EXPECT_EQ(pending->expected_remote->text(), cloud_head_.revision);
  EXPECT_EQ(pending->previous, std::nullopt);
  ASSERT_TRUE(pending->reviewed.has_value());
  using Pending = sync_contracts::SnapshotPendingProtection;
  EXPECT_EQ(pending->reviewed->protection,
            (Pending{Pending::LocalBackup{destination, saved->backup}}));

  // The next synchronization finds the backup unchanged and completes the import.
  AccountSyncServices healthy = b_services();
  auto synchronized = synchronize_membership(healthy, binding_, b_.credential, now_ + 60);
  ASSERT_TRUE(synchronized) << synchronized.error().code();
  EXPECT_TRUE(std::holds_alternative<SyncOutcome::Confirmed>(synchronized->outcome));
  EXPECT_EQ(b_library(), agents_testing::library_digest(world_.a()));
  ASSERT_TRUE(b_baseline().has_value());
  EXPECT_EQ(b_baseline()->accepted, cloud_head_);
  EXPECT_EQ(b_pending(), std::nullopt);
  EXPECT_EQ(b_.repository->read_account_head().value(), cloud_head_.revision);
  EXPECT_TRUE(fs::is_directory(destination / "snapshot"));
}

}  // namespace sync_review_test
}  // namespace corvane::membership_sync::review_testing
