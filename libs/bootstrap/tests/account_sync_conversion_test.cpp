/*
 * Checks how account sync failures turn into a ServiceError and then into the form public_error
 * gives. The tests build a nested sync error, pass it through one of the conversions and look at
 * which alternative of ServiceError comes out before they read the public form. Plain failures end
 * as Coded, backup and import steps as SnapshotBackup, while a receipt or restore progress wraps
 * the inner error and travels on to the form. The helpers build equal values on each call, so an
 * expectation can compare against a fresh one.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/bootstrap/public_error.hpp"
#include "corvane/bootstrap/service_error.hpp"

namespace corvane::bootstrap {
namespace account_sync_conversion_test {

using host_services::AccountError;
using host_services::SnapshotRemoteError;
using membership_sync::AccountImportError;
using membership_sync::SnapshotSyncError;
using membership_sync::SnapshotSyncStepError;
using snapshot_format::SnapshotFormatError;
using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotGitError;
using sync_contracts::SnapshotGitTransferError;
using sync_contracts::SnapshotResolutionError;

// The three strings use different fill letters, so a conversion that swapped or dropped one of
// them would fail the equality checks on form.protection.
SnapshotImportProtectionReceipt receipt() {
  return SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::CloudVersion{
      std::string(40, 'a'), SnapshotAcceptance{std::string(40, 'b'), std::string(64, 'c')}}};
}

// Carries receipt() as its protection, so a test that wraps an error in this progress can expect
// both form.history_restore and form.protection from the one value.
SnapshotHistoryRestoreProgress progress() {
  return SnapshotHistoryRestoreProgress{
      .candidate = std::string(40, 'd'), .accepted = std::nullopt, .protection = receipt()};
}

// Null when the error holds another alternative, so the tests assert on it before they dereference
// it.
const ServiceError::Coded* coded(const ServiceError& error) {
  return error.get_if<ServiceError::Coded>();
}

// One row of the table. The error is wrapped both as an AccountSyncError and as an
// AccountSyncStepError, so the code and the retryable flag must hold for both conversions.
struct MembershipCase {
  const char* name;
  SnapshotSyncError error;
  const char* code;
  bool retryable;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MembershipCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const MembershipCase& c, std::ostream* out) { *out << c.name; }

class MembershipConversion : public ::testing::TestWithParam<MembershipCase> {};

// Both conversions must agree on the code for the same underlying error, so each row runs through
// the two of them.
TEST_P(MembershipConversion, GivesACodedErrorWithTheSyncMessage) {
  const auto& c = GetParam();
  for (const ServiceError& error :
       {ServiceError::from_account_sync_error(AccountSyncError(c.error)),
        ServiceError::from_sync_step_error(AccountSyncStepError(c.error))}) {
    ASSERT_NE(coded(error), nullptr);
    EXPECT_EQ(coded(error)->code, c.code);
    EXPECT_EQ(coded(error)->message, "Account synchronization could not be completed.");
    // The code passes through to the public form unchanged, but the message does not: the sync
    // text held by the coded error is replaced by the general one.
    auto form = public_error(error);
    EXPECT_EQ(form.code, c.code);
    EXPECT_EQ(form.message, "The operation could not be completed.");
    EXPECT_EQ(form.retryable, c.retryable);
  }
}

// An invalid format must give invalid_snapshot however deep it sits: alone, in a git error, in a
// git error within a transfer error, or in a resolution error. Details such as "bad_tree" appear
// in neither the code nor the messages. The retryable rows are the two busy ones and the deferred
// upload; a full capacity is not retryable, though it comes from the same transfer error type.
const MembershipCase k_membership[] = {
    {"InvalidSnapshotHasNoDetail", SnapshotSyncError(SnapshotFormatError::invalid("unknown_file")),
     "invalid_snapshot", false},
    {"InvalidSnapshotInsideGit",
     SnapshotSyncError(SnapshotGitError::format(SnapshotFormatError::invalid("bad_tree"))),
     "invalid_snapshot", false},
    {"InvalidSnapshotInsideTransfer",
     SnapshotSyncError(SnapshotGitTransferError::git(
         SnapshotGitError::format(SnapshotFormatError::invalid("x")))),
     "invalid_snapshot", false},
    {"InvalidSnapshotInsideResolution",
     SnapshotSyncError(SnapshotResolutionError::format(SnapshotFormatError::invalid("x"))),
     "invalid_snapshot", false},
    {"UnsupportedFormat", SnapshotSyncError(SnapshotFormatError::unsupported_format()),
     "unsupported_snapshot_format", false},
    {"TextMergeUnavailable", SnapshotSyncError(SnapshotFormatError::text_merge_unavailable()),
     "snapshot_text_merge_unavailable", false},
    {"RemoteBusy", SnapshotSyncError(SnapshotRemoteError(SnapshotRemoteError::Kind::Busy)),
     "snapshot_remote_busy", true},
    {"RemoteAccount", SnapshotSyncError(SnapshotRemoteError::account(AccountError::LoginRequired)),
     "account_login_required", false},
    {"GitBusy", SnapshotSyncError(SnapshotGitError(SnapshotGitError::Kind::Busy)),
     "snapshot_git_busy", true},
    {"TransferDeferred",
     SnapshotSyncError(
         SnapshotGitTransferError(SnapshotGitTransferError::Kind::SyncUploadDeferred)),
     "snapshot_sync_upload_deferred", true},
    {"TransferCapacity",
     SnapshotSyncError(
         SnapshotGitTransferError(SnapshotGitTransferError::Kind::SyncCapacityExceeded)),
     "snapshot_sync_capacity_exceeded", false},
    {"ReviewRequired", SnapshotSyncError(SnapshotSyncError::Kind::ReviewRequired),
     "snapshot_sync_review_required", false},
    {"BaselineContentMismatch", SnapshotSyncError(SnapshotSyncError::Kind::BaselineContentMismatch),
     "snapshot_sync_baseline_content_mismatch", false},
    {"ResolutionDuplicate",
     SnapshotSyncError(SnapshotResolutionError(SnapshotResolutionError::Kind::Duplicate)),
     "snapshot_resolution_duplicate", false},
};

// The row's name becomes the last part of the test name, as in
// GivesACodedErrorWithTheSyncMessage/RemoteBusy. GoogleTest needs these names to be unique and
// made of letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Kinds, MembershipConversion, ::testing::ValuesIn(k_membership),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare baseline failure, with no step around it. Its code is snapshot_sync_busy, without the
// "baseline" that the code for Stale has, and both the ServiceError and the public form must call
// it retryable.
TEST(AccountSyncConversion, BaselineFailureOfKindSyncBusyIsRetryable) {
  auto error =
      ServiceError::from_account_sync_error(AccountSyncError(SnapshotBaselineError::SyncBusy));
  ASSERT_NE(coded(error), nullptr);
  EXPECT_EQ(coded(error)->code, "snapshot_sync_busy");
  EXPECT_TRUE(error.is_retryable());
  EXPECT_TRUE(public_error(error).retryable);
}

// A step that only carries an account or baseline failure is reduced to that failure's own code.
// The account step goes through one conversion and the baseline step through the other.
TEST(AccountSyncConversion, AccountAndBaselineStepsAreCoded) {
  auto account = ServiceError::from_account_sync_error(
      AccountSyncError(SnapshotSyncStepError::account(AccountError::MembershipDeviceLimit)));
  ASSERT_NE(coded(account), nullptr);
  EXPECT_EQ(coded(account)->code, "membership_device_limit");
  EXPECT_FALSE(account.is_retryable());

  auto baseline = ServiceError::from_sync_step_error(
      AccountSyncStepError(SnapshotSyncStepError::baseline(SnapshotBaselineError::Stale)));
  ASSERT_NE(coded(baseline), nullptr);
  EXPECT_EQ(coded(baseline)->code, "snapshot_baseline_stale");
}

// The step is kept whole inside SnapshotBackup, equal to the one put in, and the public form still
// lists the agent ids it was built with.
TEST(AccountSyncConversion, BackupAndImportStepsStayBackupErrors) {
  auto step =
      SnapshotSyncStepError::import(AccountImportError::agent_extensions_inactive({"codex"}));
  auto error = ServiceError::from_account_sync_error(AccountSyncError(step));
  const auto* backup = error.get_if<ServiceError::SnapshotBackup>();
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->error, step);
  auto form = public_error(error);
  EXPECT_EQ(form.code, "agent_extension_inactive");
  EXPECT_EQ(form.blocked_agent_ids, (std::vector<std::string>{"codex"}));
}

// The wrapper adds the receipt and leaves the rest to the inner error: code and message are those
// of the stale import, with its own text and not the general one.
TEST(AccountSyncConversion, ProtectedImportStaleCarriesTheReceipt) {
  auto error = ServiceError::from_account_sync_error(AccountSyncError::protected_by(
      receipt(), AccountSyncError(SnapshotSyncStepError::import(
                     AccountImportError(AccountImportError::Kind::Stale)))));
  ASSERT_NE(error.get_if<ServiceError::Protected>(), nullptr);
  auto form = public_error(error);
  EXPECT_EQ(form.code, "snapshot_import_stale");
  EXPECT_EQ(form.message, "The preview or local state has changed. Preview the import again.");
  EXPECT_EQ(form.protection, receipt());
}

// Two receipts are nested around a busy remote. The code and the retryable flag come from the
// innermost error, while the form shows the outermost receipt, the cloud version, and not the
// DirectOverwrite one inside it.
TEST(AccountSyncConversion, ProtectionNestsToAnyDepth) {
  auto inner = AccountSyncError::protected_by(
      SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}},
      AccountSyncError(SnapshotSyncError(SnapshotRemoteError(SnapshotRemoteError::Kind::Busy))));
  auto error =
      ServiceError::from_account_sync_error(AccountSyncError::protected_by(receipt(), inner));
  EXPECT_EQ(error.code(), "snapshot_remote_busy");
  auto form = public_error(error);
  EXPECT_EQ(form.protection, receipt());
  EXPECT_TRUE(form.retryable);
}

// The step holds no snapshot error at all, yet it lands in SnapshotBackup and not in Coded, and
// asking again without a confirmation is not offered as a retry.
TEST(AccountSyncConversion, ConfirmationRequiredStepIsABackupError) {
  auto error = ServiceError::from_sync_step_error(
      AccountSyncStepError(AccountSyncStepError::ConfirmationRequired{}));
  ASSERT_NE(error.get_if<ServiceError::SnapshotBackup>(), nullptr);
  EXPECT_EQ(error.code(), "confirmation_required");
  EXPECT_FALSE(error.is_retryable());
}

// The step conversion treats a receipt as the account conversion does: the export failure decides
// code and message, and the receipt is added beside them.
TEST(AccountSyncConversion, ProtectedStepKeepsItsReceipt) {
  auto error = ServiceError::from_sync_step_error(AccountSyncStepError::protected_by(
      receipt(), AccountSyncStepError(SnapshotSyncStepError::export_failure(
                     SnapshotSyncStepError::ExportFailure::DestinationExists))));
  auto form = public_error(error);
  EXPECT_EQ(form.code, "snapshot_export_destination_exists");
  EXPECT_EQ(form.message, "The backup destination already exists. Choose a new folder.");
  EXPECT_EQ(form.protection, receipt());
}

TEST(AccountSyncConversion, HistoryRestoreAroundConfirmationRequired) {
  auto step = AccountSyncStepError::history_restore(
      progress(), AccountSyncStepError(AccountSyncStepError::ConfirmationRequired{}));
  // The progress wrapper must be recognized by the general step conversion too, not just by the
  // one named for history restores.
  for (const ServiceError& error : {ServiceError::from_history_restore_step_error(step),
                                    ServiceError::from_sync_step_error(step)}) {
    ASSERT_NE(error.get_if<ServiceError::HistoryRestore>(), nullptr);
    auto form = public_error(error);
    EXPECT_EQ(form.code, "confirmation_required");
    EXPECT_EQ(form.message, "Confirmation is required.");
    EXPECT_EQ(form.history_restore, progress());
    // Nothing here is wrapped with protected_by, so this receipt can only come from the protection
    // inside progress().
    EXPECT_EQ(form.protection, receipt());
    EXPECT_FALSE(form.retryable);
  }
}

// The history conversion also accepts a step that carries no progress. It then gives the ordinary
// coded error, and the form's history_restore stays empty.
TEST(AccountSyncConversion, HistoryRestoreStepWithoutProgressIsAPlainStep) {
  auto error = ServiceError::from_history_restore_step_error(AccountSyncStepError(
      SnapshotSyncError(SnapshotRemoteError(SnapshotRemoteError::Kind::Busy))));
  ASSERT_NE(coded(error), nullptr);
  EXPECT_EQ(public_error(error).history_restore, std::nullopt);
}

// All four baseline kinds share one code, and the message holds the baseline's own code to tell
// them apart. The public form replaces that message, so the distinction is visible on the
// ServiceError alone.
TEST(AccountSyncConversion, SyncStatusUnavailableNamesTheBaselineCode) {
  const std::pair<SnapshotBaselineError, const char*> cases[] = {
      {SnapshotBaselineError::Invalid, "snapshot_baseline_invalid"},
      {SnapshotBaselineError::Stale, "snapshot_baseline_stale"},
      {SnapshotBaselineError::SyncBusy, "snapshot_sync_busy"},
      {SnapshotBaselineError::StorageUnavailable, "snapshot_baseline_storage_unavailable"},
  };
  for (const auto& [baseline, text] : cases) {
    auto error = sync_status_unavailable_error(baseline);
    ASSERT_NE(coded(error), nullptr);
    EXPECT_EQ(coded(error)->code, "snapshot_sync_status_unavailable");
    EXPECT_EQ(coded(error)->message, text);
    EXPECT_EQ(public_error(error).message, "The operation could not be completed.");
  }
}

}  // namespace account_sync_conversion_test
}  // namespace corvane::bootstrap

namespace corvane::bootstrap {
namespace account_sync_conversion_test {

// Takes the path of the RemoteAccount row in the table with another account failure: the account's
// code comes through the remote and sync layers, and the message stays general.
TEST(AccountSyncConversion, ConfigurationFailureOfASyncOperationIsARemoteAccountFailure) {
  // The sync and history operations wrap a broken account configuration as a remote failure.
  auto error = ServiceError::from_account_sync_error(AccountSyncError(
      membership_sync::SnapshotSyncError(host_services::SnapshotRemoteError::account(
          host_services::AccountError::InvalidResponse))));
  EXPECT_EQ(error.code(), "account_invalid_response");
  auto form = public_error(error);
  EXPECT_EQ(form.message, "The operation could not be completed.");
  EXPECT_FALSE(form.retryable);
}

}  // namespace account_sync_conversion_test
}  // namespace corvane::bootstrap
