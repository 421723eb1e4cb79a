/*
 * Builds the sync errors and reduces them to the code strings that callers report. Most of the
 * errors here pair a kind with a variant payload: the factories set the two together, the
 * accessors look into the payload without throwing, and code() chooses by kind. An error that
 * wraps another hands the question on, so a failure keeps the code of its innermost cause however
 * many layers it crossed. Where kind and payload do not match, code() falls back to a fixed string
 * instead of failing.
 */
#include "corvane/membership_sync/sync_errors.hpp"

#include "corvane/base/overloaded.hpp"

namespace corvane::membership_sync {

SnapshotPublicationError SnapshotPublicationError::remote(SnapshotRemoteError error) {
  return SnapshotPublicationError(Kind::Remote, std::move(error));
}

SnapshotPublicationError SnapshotPublicationError::format(SnapshotFormatError error) {
  return SnapshotPublicationError(Kind::Format, std::move(error));
}

// The first two kinds take their answer from the payload; the other three are complete without
// one.
std::string SnapshotPublicationError::code() const {
  switch (kind_) {
    case Kind::Remote:
      if (const auto* remote = std::get_if<SnapshotRemoteError>(&payload_)) {
        return std::string(remote->code());
      }
      return "snapshot_remote_unavailable";
    case Kind::Format:
      // This answer is the format error's text() rather than a fixed word, so comparing it for
      // equality with a constant is not enough. Without a payload only the bare prefix is left.
      return format_error() ? format_error()->text() : std::string("invalid_snapshot: ");
    case Kind::PublicationPending:
      return "snapshot_publication_pending";
    case Kind::AcceptedRevisionChanged:
      return "snapshot_accepted_revision_changed";
    case Kind::AcceptanceContentMismatch:
      return "snapshot_acceptance_content_mismatch";
  }
  // Reached only by a kind without a case above. The switch has no default, so a compiler that
  // checks enum switches can point out a new enumerator.
  return {};
}

// Looks for a format error at whatever depth it sits: held directly, or inside a Git, transfer,
// publication or resolution error. The direct case points into this object's payload, so the
// pointer must not outlive the error. Null means that no format error was the cause.
const SnapshotFormatError* SnapshotSyncError::format_error() const {
  return std::visit(base::Overloaded{
                        [](const SnapshotGitError& e) { return e.format_error(); },
                        [](const SnapshotGitTransferError& e) { return e.format_error(); },
                        [](const SnapshotFormatError& e) { return &e; },
                        [](const SnapshotPublicationError& e) { return e.format_error(); },
                        [](const SnapshotResolutionError& e) { return e.format_error(); },
                        [](const auto&) -> const SnapshotFormatError* { return nullptr; },
                    },
                    payload_);
}

// Works in two stages: kinds with a code of their own answer first, and the rest answer through
// their payload. For example, a publication error that holds a remote error goes through
// SnapshotPublicationError::code() and comes out as the remote error's code.
std::string SnapshotSyncError::code() const {
  switch (kind_) {
    case Kind::ReviewRequired:
      return "snapshot_sync_review_required";
    case Kind::SavedProtectionUnavailable:
      return "snapshot_sync_saved_protection_unavailable";
    case Kind::OperationIdentityChanged:
      return "snapshot_sync_operation_identity_changed";
    case Kind::BaselineContentMismatch:
      return "snapshot_sync_baseline_content_mismatch";
    case Kind::RemoteContentMismatch:
      return "snapshot_sync_remote_content_mismatch";
    case Kind::CloudStateRequired:
      return "snapshot_sync_cloud_state_required";
    case Kind::MergeBaseRequired:
      return "snapshot_sync_merge_base_required";
    // A new kind that carries no payload needs its own case above; otherwise it lands on the
    // monostate branch below and reads as a required review.
    default:
      break;
  }
  // There is no catch-all here, unlike in format_error(), so a new payload alternative does not
  // compile until it is given a code.
  return std::visit(
      base::Overloaded{
          [](const std::monostate&) { return std::string("snapshot_sync_review_required"); },
          [](const SnapshotBaselineError& e) { return std::string(sync_contracts::code(e)); },
          [](const SnapshotRemoteError& e) { return std::string(e.code()); },
          [](const SnapshotGitError& e) { return e.text(); },
          [](const SnapshotGitTransferError& e) { return e.text(); },
          [](const SnapshotFormatError& e) { return e.text(); },
          [](const SnapshotPublicationError& e) { return e.code(); },
          [](const SnapshotResolutionError& e) { return e.text(); },
      },
      payload_);
}

// The receipt travels with the error so that protection() can still hand it out after the import
// failed.
SnapshotSyncStepError SnapshotSyncStepError::import(
    AccountImportError error, std::optional<SnapshotImportProtectionReceipt> receipt) {
  return SnapshotSyncStepError(Kind::Import, Import{std::move(error), std::move(receipt)});
}

SnapshotSyncStepError SnapshotSyncStepError::capture(SnapshotCaptureError error) {
  return SnapshotSyncStepError(Kind::Capture, std::move(error));
}

SnapshotSyncStepError SnapshotSyncStepError::export_failure(ExportFailure failure) {
  return SnapshotSyncStepError(Kind::Export, failure);
}

SnapshotSyncStepError SnapshotSyncStepError::account(AccountError error) {
  return SnapshotSyncStepError(Kind::Account, error);
}

SnapshotSyncStepError SnapshotSyncStepError::baseline(SnapshotBaselineError error) {
  return SnapshotSyncStepError(Kind::Baseline, error);
}

const AccountImportError* SnapshotSyncStepError::import_error() const {
  const auto* import = std::get_if<Import>(&payload_);
  return import ? &import->error : nullptr;
}

// Null both for a step that was not an import and for an import that failed without a receipt.
const SnapshotImportProtectionReceipt* SnapshotSyncStepError::protection() const {
  const auto* import = std::get_if<Import>(&payload_);
  return import && import->receipt ? &*import->receipt : nullptr;
}

const SnapshotCaptureError* SnapshotSyncStepError::capture_error() const {
  return std::get_if<SnapshotCaptureError>(&payload_);
}

std::optional<SnapshotSyncStepError::ExportFailure> SnapshotSyncStepError::export_failure_kind()
    const {
  const auto* failure = std::get_if<ExportFailure>(&payload_);
  return failure ? std::optional(*failure) : std::nullopt;
}

std::optional<AccountError> SnapshotSyncStepError::account_error() const {
  const auto* error = std::get_if<AccountError>(&payload_);
  return error ? std::optional(*error) : std::nullopt;
}

std::optional<SnapshotBaselineError> SnapshotSyncStepError::baseline_error() const {
  const auto* error = std::get_if<SnapshotBaselineError>(&payload_);
  return error ? std::optional(*error) : std::nullopt;
}

std::string SnapshotSyncStepError::code() const {
  switch (kind_) {
    case Kind::Import:
      return import_error() ? std::string(import_error()->code()) : std::string("state_failed");
    case Kind::Capture:
      return capture_error() ? std::string(capture_error()->code()) : std::string("state_failed");
    case Kind::Export:
      // A missing payload counts as unavailable storage, the same answer as after the inner
      // switch.
      switch (export_failure_kind().value_or(ExportFailure::StorageUnavailable)) {
        case ExportFailure::DestinationManaged:
          return "snapshot_export_destination_managed";
        case ExportFailure::DestinationExists:
          return "snapshot_export_destination_exists";
        case ExportFailure::StorageUnavailable:
          return "snapshot_backup_storage_unavailable";
        // Both failures share one code; only export_failure_kind() tells them apart.
        case ExportFailure::BackupUnreadable:
        case ExportFailure::BackupNotSnapshot:
          return "snapshot_backup_invalid";
      }
      // Keeps a value outside the inner cases from falling through into the backup folder's code.
      return "snapshot_backup_storage_unavailable";
    case Kind::BackupFolderInvalid:
      return "snapshot_backup_folder_invalid";
    case Kind::ConfirmationRequired:
      return "confirmation_required";
    case Kind::SourceMappingInvalid:
      return "snapshot_source_mapping_invalid";
    case Kind::Account:
      return std::string(
          host_services::code(account_error().value_or(AccountError::ServiceUnavailable)));
    case Kind::Baseline:
      return std::string(
          sync_contracts::code(baseline_error().value_or(SnapshotBaselineError::Invalid)));
  }
  return {};
}

// A Context adds nothing to the code: the inner error's code comes out unchanged.
std::string AccountSyncError::code() const {
  return std::visit(
      base::Overloaded{
          [](const Context& c) { return c.inner->code(); },
          [](const SnapshotBaselineError& e) { return std::string(sync_contracts::code(e)); },
          [](const SnapshotSyncStepError& e) { return e.code(); },
          [](const SnapshotSyncError& e) { return e.code(); },
      },
      value_);
}

// A required confirmation gives the same string here as the step error's kind of that name, so the
// code does not show which of the two was held. Protected steps and history restores answer with
// their inner error's code.
std::string AccountSyncStepError::code() const {
  return std::visit(
      base::Overloaded{
          [](const SnapshotSyncStepError& e) { return e.code(); },
          [](const SnapshotSyncError& e) { return e.code(); },
          [](const SnapshotBaselineError& e) { return std::string(sync_contracts::code(e)); },
          [](const ConfirmationRequired&) { return std::string("confirmation_required"); },
          [](const ProtectedStep& s) { return s.inner->code(); },
          [](const HistoryRestore& s) { return s.inner->code(); },
      },
      value_);
}

}  // namespace corvane::membership_sync
