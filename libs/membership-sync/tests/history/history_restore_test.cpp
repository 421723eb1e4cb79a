// History restores on a real device of the two-device world: versions published through the
// account's cloud, listed from the account service, previewed and restored with each protection.
#include "corvane/membership_sync/history/history_restore.hpp"

#include <gtest/gtest.h>

#include "sync_world.hpp"

namespace corvane::membership_sync::testing {
namespace history_restore_test {

using sync_contracts::SnapshotImportProtectionReceipt;

// Publishes three versions of one library from device a_ that differ in the description of one
// subagent, so that a restore can be recognized by reading this description back. The helpers keep
// preview and apply apart, as two separate requests joined by the confirmation token.
class HistoryRestoreTest : public SyncWorldTest {
 protected:
  void SetUp() override {
    SyncWorldTest::SetUp();
    // The base SetUp skips when the agent extensions are not built, and a skip, like a fatal
    // failure, returns from that function alone. Without this check the publications would run on
    // devices that were not opened.
    if (IsSkipped() || HasFatalFailure()) return;
    // The first version carries the description the library starts with, "Reviews pull requests".
    // Each edit comes before the next publication, so the three versions have different content.
    first_ = published(a_, 1'700'000'000);
    describe_reviewer(*a_.agents, "Reviews the second way");
    second_ = published(a_, 1'700'000'100);
    describe_reviewer(*a_.agents, "Reviews the third way");
    third_ = published(a_, 1'700'000'200);
  }

  std::string published(SyncDevice& device, std::int64_t now) {
    return publish_library(device, now).accepted.revision;
  }

  // The default time is 100 seconds earlier than that of apply. An apply that succeeds with the
  // preview's token therefore also shows that the token does not depend on the time.
  ReviewResult<SnapshotHistoryRestorePreview> preview(SyncDevice& device,
                                                      const std::string& revision,
                                                      const SourceMappings& mappings = {},
                                                      std::int64_t now = 1'700'000'300) {
    return preview_history_restore(device.services(), binding_, device.cloud.credential,
                                   device.cloud.services.history_remote.get(), revision, mappings,
                                   now);
  }

  // The apply as the command runs it: prepared again with the request's mappings.
  ReviewResult<SnapshotApplyOutcome> apply(SyncDevice& device, const std::string& revision,
                                           const SnapshotSyncReviewRequest& request,
                                           std::int64_t now = 1'700'000'400,
                                           const BackupProgressObserver& progress = {}) {
    const SnapshotHistoryRemote* history = device.cloud.services.history_remote.get();
    auto prepared = prepare_history_restore(device.services(), binding_, device.cloud.credential,
                                            history, revision, request.mappings, now);
    // A failure to prepare is passed on as it is, so tests can expect its code from apply just
    // like a refusal by the apply itself.
    if (!prepared) return std::unexpected(prepared.error());
    return apply_history_restore(device.services(), *prepared, device.cloud.credential, history,
                                 revision, request, now, progress);
  }

  SnapshotSyncReviewRequest request_for(const SnapshotHistoryRestorePreview& shown,
                                        SnapshotSyncProtectionChoice protection) {
    // The mappings are left empty to match the default of preview; a test that wants others sets
    // them on the returned request.
    return {shown.confirmation, {}, std::move(protection)};
  }

  std::string first_;
  std::string second_;
  std::string third_;
};

TEST_F(HistoryRestoreTest, TheHistoryIsListedAndAnEarlierVersionPreviewedWithoutChangingAnything) {
  auto page = sync_client_->list_history_page(account_, token_, "");
  ASSERT_TRUE(page) << page.error().code();
  ASSERT_EQ(page->versions.size(), 3u);
  EXPECT_EQ(page->versions[0].revision, third_);
  EXPECT_TRUE(page->versions[0].current);
  EXPECT_EQ(page->versions[2].revision, first_);
  EXPECT_TRUE(page->next_cursor.empty());

  // Taken before the first preview, as the reference for the checks that previewing leaves the
  // library alone.
  const auto before = agents_testing::picture_of(*a_.agents);
  auto shown = preview(a_, first_);
  ASSERT_TRUE(shown) << shown.error().code();
  EXPECT_EQ(shown->selected, page->versions[2]);
  EXPECT_EQ(shown->remote.revision, third_);
  EXPECT_EQ(shown->account_id, account_);
  EXPECT_EQ(shown->device_id, a_.cloud.credential.device_id);
  EXPECT_EQ(shown->generation, k_cloud_generation);
  EXPECT_EQ(shown->confirmation.size(), 64u);
  bool subagent_replaced = false;
  for (const auto& change : shown->preview.changes) {
    // The published versions differ in the reviewer's description, so going back to the first must
    // show up as a replaced subagent. Other changes in the list are allowed.
    subagent_replaced |= change.kind == SnapshotImportKind::subagent &&
                         change.action == SnapshotImportAction::replace;
  }
  EXPECT_TRUE(subagent_replaced);
  // The same state previews with the same token, and nothing local changed.
  auto again = preview(a_, first_);
  ASSERT_TRUE(again) << again.error().code();
  EXPECT_EQ(again->confirmation, shown->confirmation);
  EXPECT_EQ(agents_testing::picture_of(*a_.agents), before);
  EXPECT_EQ(cloud_main(), third_);

  EXPECT_EQ(code_of(preview(a_, std::string(40, '9'))), "snapshot_history_version_unavailable");
  EXPECT_EQ(agents_testing::picture_of(*a_.agents), before);
}

TEST_F(HistoryRestoreTest, RestoringWithACloudVersionKeepsTheLocalStateInTheCloudHistory) {
  auto shown = preview(a_, first_);
  ASSERT_TRUE(shown) << shown.error().code();
  // The local library is still the third version, which is also the cloud head, so L equals H and
  // the protection commit gets a single parent.
  auto restored =
      apply(a_, first_, request_for(*shown, {SnapshotSyncProtectionChoice::CloudVersion{}}));
  ASSERT_TRUE(restored) << restored.error().code();

  EXPECT_EQ(reviewer_description(*a_.agents), "Reviews pull requests");
  EXPECT_EQ(restored->accepted.revision, cloud_main());
  const auto* receipt =
      std::get_if<SnapshotImportProtectionReceipt::CloudVersion>(&restored->protection.protection);
  ASSERT_NE(receipt, nullptr);
  // Protection and restore share one acceptance: the protected commit is an ancestor of the
  // accepted one and reaches the cloud with it.
  EXPECT_EQ(receipt->accepted, restored->accepted);
  // The protection commit holds the third version's state and is the restore's first parent.
  EXPECT_EQ(parents_of(a_.cloud, cloud_main()),
            (std::vector<std::string>{receipt->protected_revision, first_}));
  EXPECT_EQ(parents_of(a_.cloud, receipt->protected_revision), (std::vector<std::string>{third_}));
  EXPECT_EQ(a_.cloud.repository->read_snapshot_tree(receipt->protected_revision).value(),
            a_.cloud.repository->read_snapshot_tree(third_).value());
  // After a finished restore the repository's account head, the cleared pending record and the
  // stored baseline must agree on the new head, or the next synchronization would start from an
  // outdated state.
  EXPECT_EQ(a_.cloud.repository->read_account_head().value(), cloud_main());
  EXPECT_EQ(a_.cloud.repository->read_pending_sync().value(), std::nullopt);
  EXPECT_EQ(a_.cloud.baselines->load_binding_baseline(binding_).value()->accepted,
            restored->accepted);
  // The device goes on from the restored state: its next edit publishes onto it.
  keep_cloud_head(a_, 1'700'000'500);
  describe_reviewer(*a_.agents, "Reviews after the restore");
  const std::string after = published(a_, 1'700'000'600);
  // A single parent shows an ordinary publication on top of the restored version, with no merge of
  // the third version's state.
  EXPECT_EQ(parents_of(a_.cloud, after), (std::vector<std::string>{restored->accepted.revision}));
}

TEST_F(HistoryRestoreTest, RestoringWithALocalBackupWritesTheBackupFirst) {
  auto shown = preview(a_, second_);
  ASSERT_TRUE(shown) << shown.error().code();
  // The parent folder and the name are given separately, and the backup is expected at their
  // combination.
  const SnapshotBackupFolder folder{world_.backups().string(), "before-restore"};
  auto restored =
      apply(a_, second_, request_for(*shown, {SnapshotSyncProtectionChoice::LocalBackup{folder}}));
  ASSERT_TRUE(restored) << restored.error().code();
  EXPECT_EQ(reviewer_description(*a_.agents), "Reviews the second way");
  const auto* receipt =
      std::get_if<SnapshotImportProtectionReceipt::LocalBackup>(&restored->protection.protection);
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->destination, world_.backups() / "before-restore");
  EXPECT_TRUE(fs::exists(world_.backups() / "before-restore" / "export.json"));
  // A local backup adds no protection commit, so the restore sits directly on the cloud head. With
  // a cloud version the first parent would be the protection commit instead.
  EXPECT_EQ(parents_of(a_.cloud, cloud_main()), (std::vector<std::string>{third_, second_}));
  EXPECT_EQ(restored->accepted.revision, cloud_main());
}

TEST_F(HistoryRestoreTest, RestoringWithADirectOverwriteKeepsNothing) {
  auto shown = preview(a_, first_);
  ASSERT_TRUE(shown) << shown.error().code();
  auto restored =
      apply(a_, first_, request_for(*shown, {SnapshotSyncProtectionChoice::DirectOverwrite{}}));
  ASSERT_TRUE(restored) << restored.error().code();
  EXPECT_EQ(reviewer_description(*a_.agents), "Reviews pull requests");
  EXPECT_TRUE(std::holds_alternative<SnapshotImportProtectionReceipt::DirectOverwrite>(
      restored->protection.protection));
  EXPECT_FALSE(fs::exists(world_.backups() / "before-restore"));
  // The overwritten state is the third version, which stays in the cloud as the first parent; the
  // choice merely leaves out an additional copy.
  EXPECT_EQ(parents_of(a_.cloud, cloud_main()), (std::vector<std::string>{third_, first_}));
}

TEST_F(HistoryRestoreTest, AnApplyThatIsNotThePreviewedOneIsRefusedBeforeAnythingIsWritten) {
  auto shown = preview(a_, first_);
  ASSERT_TRUE(shown) << shown.error().code();
  const auto before = agents_testing::picture_of(*a_.agents);
  const SnapshotSyncProtectionChoice direct{SnapshotSyncProtectionChoice::DirectOverwrite{}};

  // Another version than the previewed one, with the preview's token.
  EXPECT_EQ(code_of(apply(a_, second_, request_for(*shown, direct))), "confirmation_required");
  // Another token.
  SnapshotSyncReviewRequest other_token = request_for(*shown, direct);
  // It has the length of a real token, so it is refused for its value and not for its form.
  other_token.confirmation = std::string(64, '0');
  EXPECT_EQ(code_of(apply(a_, first_, other_token)), "confirmation_required");
  // The preview's token for other mappings.
  ASSERT_FALSE(shown->sources.empty());
  SnapshotSyncReviewRequest other_mappings = request_for(*shown, direct);
  // apply hands these mappings to prepare_history_restore, so the token is computed with them and
  // no longer equals the one previewed without any.
  other_mappings.mappings = {{shown->sources.front().source_key, world_.backups().string()}};
  EXPECT_EQ(code_of(apply(a_, first_, other_mappings)), "confirmation_required");
  // A prepared restore applied for another revision than its own.
  auto prepared =
      prepare_history_restore(a_.services(), binding_, a_.cloud.credential,
                              a_.cloud.services.history_remote.get(), first_, {}, 1'700'000'400);
  ASSERT_TRUE(prepared) << prepared.error().code();
  EXPECT_EQ(code_of(apply_history_restore(a_.services(), *prepared, a_.cloud.credential,
                                          a_.cloud.services.history_remote.get(), second_,
                                          request_for(*shown, direct), 1'700'000'400)),
            "confirmation_required");

  // Checked once after all four refusals: the library, the cloud head and the pending record must
  // be as before, so none of them wrote anything.
  EXPECT_EQ(agents_testing::picture_of(*a_.agents), before);
  EXPECT_EQ(cloud_main(), third_);
  EXPECT_EQ(a_.cloud.repository->read_pending_sync().value(), std::nullopt);
}

TEST_F(HistoryRestoreTest, ThePreviewedApplyIsRefusedForABackupFolderElsewhereOrAnEditSinceThen) {
  auto shown = preview(a_, first_);
  ASSERT_TRUE(shown) << shown.error().code();
  const auto before = agents_testing::picture_of(*a_.agents);

  // A backup folder name that leads elsewhere.
  const SnapshotSyncProtectionChoice escaping{
      SnapshotSyncProtectionChoice::LocalBackup{{world_.backups().string(), "../out"}}};
  // The token is the right one, so the refusal comes from the folder name and not from the
  // confirmation.
  EXPECT_EQ(code_of(apply(a_, first_, request_for(*shown, escaping))),
            "snapshot_backup_folder_invalid");
  EXPECT_EQ(agents_testing::picture_of(*a_.agents), before);
  EXPECT_EQ(cloud_main(), third_);
  EXPECT_EQ(a_.cloud.repository->read_pending_sync().value(), std::nullopt);

  // A local edit after the preview: the apply, prepared again, no longer has its token.
  describe_reviewer(*a_.agents, "Edited after the preview");
  EXPECT_EQ(code_of(apply(a_, first_,
                          request_for(*shown, {SnapshotSyncProtectionChoice::DirectOverwrite{}}))),
            "confirmation_required");
  // Even a direct overwrite, which asks for no copy, must not replace an edit the preview did not
  // show.
  EXPECT_EQ(cloud_main(), third_);
}

TEST_F(HistoryRestoreTest, ALocalEditWhileTheBackupIsWrittenIsCaughtAndTheBackupStays) {
  auto shown = preview(a_, first_);
  ASSERT_TRUE(shown) << shown.error().code();
  const SnapshotBackupFolder folder{world_.backups().string(), "during-edit"};
  // Lets the callback edit once, even if the verify step is reported several times.
  bool edited = false;
  auto restored =
      apply(a_, first_, request_for(*shown, {SnapshotSyncProtectionChoice::LocalBackup{folder}}),
            1'700'000'400, [&](const BackupProgress& progress) {
              // By this step the restore has been prepared and its token accepted, so the edit
              // falls between the confirmation and the import. That is why the expected code is
              // snapshot_baseline_stale and not confirmation_required.
              if (progress.step == BackupStep::verify && !edited) {
                describe_reviewer(*a_.agents, "Edited during the backup");
                edited = true;
              }
            });
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().code(), "snapshot_baseline_stale");
  // Shows that the callback ran; otherwise the refusal would have had some other cause.
  EXPECT_TRUE(edited);
  EXPECT_TRUE(fs::exists(world_.backups() / "during-edit" / "export.json"));
  // The edit made during the backup survives, neither replaced by the first version nor put back
  // to the third.
  EXPECT_EQ(reviewer_description(*a_.agents), "Edited during the backup");
  EXPECT_EQ(cloud_main(), third_);
  // The failure says where the backup is.
  const auto* restore =
      std::get_if<AccountSyncStepError::HistoryRestore>(&restored.error().value());
  ASSERT_NE(restore, nullptr);
  // The protection was finished before the restore failed, so the error carries its receipt. The
  // pointer and the optional are asserted first because the lines below dereference them.
  ASSERT_TRUE(restore->progress->protection.has_value());
  const auto* receipt = std::get_if<SnapshotImportProtectionReceipt::LocalBackup>(
      &restore->progress->protection->protection);
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->destination, world_.backups() / "during-edit");
}

}  // namespace history_restore_test
}  // namespace corvane::membership_sync::testing
