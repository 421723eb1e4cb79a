/*
 * Pins the public code strings of the sync error types and the lookups that reach through their
 * wrapping. Each test builds an error from a nested cause, then checks that the outer object
 * reports the code, format error or protection receipt expected from that cause. The tests share
 * no state and touch no disk.
 */
#include "corvane/membership_sync/sync_errors.hpp"

#include <gtest/gtest.h>

namespace corvane::membership_sync {
namespace sync_errors_test {

using sync_contracts::SnapshotBaselineError;

TEST(SnapshotSyncError, CodesOfOwnAndWrappedKinds) {
  using K = SnapshotSyncError::Kind;
  EXPECT_EQ(SnapshotSyncError(K::ReviewRequired).code(), "snapshot_sync_review_required");
  EXPECT_EQ(SnapshotSyncError(K::MergeBaseRequired).code(), "snapshot_sync_merge_base_required");
  // Two busy conditions keep separate codes: this one gives snapshot_sync_busy, the account one
  // below account_busy.
  EXPECT_EQ(SnapshotSyncError(SnapshotBaselineError::SyncBusy).code(), "snapshot_sync_busy");
  EXPECT_EQ(SnapshotSyncError(SnapshotRemoteError::account(AccountError::Busy)).code(),
            "account_busy");
  // The detail text becomes part of the code, after a colon and a space.
  EXPECT_EQ(SnapshotSyncError(SnapshotFormatError::invalid("bad_file")).code(),
            "invalid_snapshot: bad_file");
  EXPECT_EQ(SnapshotSyncError(
                SnapshotPublicationError(SnapshotPublicationError::Kind::PublicationPending))
                .code(),
            "snapshot_publication_pending");
}

TEST(SnapshotSyncError, FindsTheFormatErrorAtAnyDepth) {
  // The format error sits under two wrappers here, git error then transfer error, and must still
  // be found.
  SnapshotSyncError deep(
      SnapshotGitTransferError::git(SnapshotGitError::format(SnapshotFormatError::invalid("x"))));
  // Must be an ASSERT, since the next check dereferences the pointer.
  ASSERT_NE(deep.format_error(), nullptr);
  EXPECT_EQ(deep.format_error()->kind(), SnapshotFormatError::Kind::Invalid);
  SnapshotSyncError published(
      SnapshotPublicationError::format(SnapshotFormatError::unsupported_format()));
  ASSERT_NE(published.format_error(), nullptr);
  // A cause that holds no format error yields null, so callers have to test the pointer.
  EXPECT_EQ(SnapshotSyncError(SnapshotBaselineError::Stale).format_error(), nullptr);
}

TEST(SnapshotSyncStepError, ImportCodesComeFromTheImportError) {
  auto stale = SnapshotSyncStepError::import(
      AccountImportError(AccountImportError::Kind::Stale),
      SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}});
  EXPECT_EQ(stale.code(), "snapshot_import_stale");
  ASSERT_NE(stale.protection(), nullptr);
  // Built without a receipt, so protection() is null; the code comes from the capture error inside
  // the import error.
  auto content = SnapshotSyncStepError::import(AccountImportError::capture(
      SnapshotCaptureError{.kind = SnapshotCaptureError::Kind::ContentNotSaved}));
  EXPECT_EQ(content.code(), "snapshot_content_not_saved");
  EXPECT_EQ(content.protection(), nullptr);
  EXPECT_EQ(
      SnapshotSyncStepError::export_failure(SnapshotSyncStepError::ExportFailure::BackupNotSnapshot)
          .code(),
      "snapshot_backup_invalid");
}

TEST(AccountSyncError, ContextTakesTheInnerCodeAndCopiesDeeply) {
  auto error = AccountSyncError::protected_by(
      SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}},
      AccountSyncError(SnapshotBaselineError::Stale));
  AccountSyncError copy = error;
  EXPECT_EQ(copy, error);
  EXPECT_EQ(copy.code(), "snapshot_baseline_stale");
  // The candidate "abc" does not show in the code, which is the inner step's
  // confirmation_required.
  auto step = AccountSyncStepError::history_restore(
      SnapshotHistoryRestoreProgress{.candidate = "abc"},
      AccountSyncStepError(AccountSyncStepError::ConfirmationRequired{}));
  EXPECT_EQ(step.code(), "confirmation_required");
}

}  // namespace sync_errors_test
}  // namespace corvane::membership_sync
