// The failures of the account snapshot sync engine.
//
// They carry no message of their own: what identifies a failure to callers, to the stored
// sync activity and to the user interface is its code. `SnapshotSyncError` is the engine's core
// error; the operations a command runs as a whole fail with `AccountSyncError`; the steps that
// capture, export or import local state fail with `SnapshotSyncStepError`; the single steps of
// a synchronization, review or history restore report `AccountSyncStepError`.
//
// Plain values, safe to copy and move between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/host_services/account/account_error.hpp"
#include "corvane/membership_sync/box.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/snapshot_import_errors.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::membership_sync {

using host_services::AccountError;
using host_services::SnapshotRemoteError;
using sync_contracts::AccountImportError;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotCaptureError;
using sync_contracts::SnapshotContentError;
using sync_contracts::SnapshotFormatError;
using sync_contracts::SnapshotGitError;
using sync_contracts::SnapshotGitTransferError;
using sync_contracts::SnapshotHistoryRestoreProgress;
using sync_contracts::SnapshotImportError;
using sync_contracts::SnapshotImportProtectionReceipt;
using sync_contracts::SnapshotResolutionError;

// The check that the account service accepted a pushed candidate.
class SnapshotPublicationError {
 public:
  enum class Kind {
    Remote,
    Format,
    PublicationPending,
    AcceptedRevisionChanged,
    AcceptanceContentMismatch
  };

  // The kinds without a payload.
  explicit SnapshotPublicationError(Kind kind) : kind_(kind) {}
  static SnapshotPublicationError remote(SnapshotRemoteError error);
  static SnapshotPublicationError format(SnapshotFormatError error);

  Kind kind() const { return kind_; }
  const SnapshotFormatError* format_error() const {
    return std::get_if<SnapshotFormatError>(&payload_);
  }
  std::string code() const;

  friend bool operator==(const SnapshotPublicationError&,
                         const SnapshotPublicationError&) = default;

 private:
  using Payload = std::variant<std::monostate, SnapshotRemoteError, SnapshotFormatError>;
  SnapshotPublicationError(Kind kind, Payload payload)
      : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

class SnapshotSyncError {
 public:
  enum class Kind {
    Baseline,
    Remote,
    Git,
    Transfer,
    Format,
    Publication,
    ReviewRequired,
    SavedProtectionUnavailable,
    OperationIdentityChanged,
    BaselineContentMismatch,
    RemoteContentMismatch,
    CloudStateRequired,
    MergeBaseRequired,
    Resolution,
  };
  using Payload = std::variant<std::monostate, SnapshotBaselineError, SnapshotRemoteError,
                               SnapshotGitError, SnapshotGitTransferError, SnapshotFormatError,
                               SnapshotPublicationError, SnapshotResolutionError>;

  // The engine's own kinds, which carry nothing.
  explicit SnapshotSyncError(Kind kind) : kind_(kind) {}
  SnapshotSyncError(SnapshotBaselineError error)
      : kind_(Kind::Baseline), payload_(error) {}  // NOLINT
  SnapshotSyncError(SnapshotRemoteError error)
      : kind_(Kind::Remote), payload_(std::move(error)) {}  // NOLINT
  SnapshotSyncError(SnapshotGitError error)
      : kind_(Kind::Git), payload_(std::move(error)) {}  // NOLINT
  SnapshotSyncError(SnapshotGitTransferError error)      // NOLINT
      : kind_(Kind::Transfer), payload_(std::move(error)) {}
  SnapshotSyncError(SnapshotFormatError error)
      : kind_(Kind::Format), payload_(std::move(error)) {}  // NOLINT
  SnapshotSyncError(SnapshotPublicationError error)         // NOLINT
      : kind_(Kind::Publication), payload_(std::move(error)) {}
  SnapshotSyncError(SnapshotResolutionError error)  // NOLINT
      : kind_(Kind::Resolution), payload_(std::move(error)) {}

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  // The snapshot format error inside this error at any depth, else null.
  const SnapshotFormatError* format_error() const;
  // The code; a wrapped format error contributes its full text.
  std::string code() const;

  friend bool operator==(const SnapshotSyncError&, const SnapshotSyncError&) = default;

 private:
  Kind kind_;
  Payload payload_;
};

// The step errors of capturing, exporting and importing local state.
class SnapshotSyncStepError {
 public:
  enum class Kind {
    Import,
    Capture,
    Export,
    BackupFolderInvalid,
    ConfirmationRequired,
    SourceMappingInvalid,
    Account,
    Baseline,
  };
  enum class ExportFailure {
    DestinationManaged,
    DestinationExists,
    StorageUnavailable,
    BackupUnreadable,
    BackupNotSnapshot
  };

  // BackupFolderInvalid, ConfirmationRequired and SourceMappingInvalid.
  explicit SnapshotSyncStepError(Kind kind) : kind_(kind) {}
  // An import failure, with the receipt of the protection taken before it when there was one.
  static SnapshotSyncStepError import(AccountImportError error,
                                      std::optional<SnapshotImportProtectionReceipt> receipt = {});
  static SnapshotSyncStepError capture(SnapshotCaptureError error);
  static SnapshotSyncStepError export_failure(ExportFailure failure);
  static SnapshotSyncStepError account(AccountError error);
  static SnapshotSyncStepError baseline(SnapshotBaselineError error);

  Kind kind() const { return kind_; }
  const AccountImportError* import_error() const;
  // The protection receipt of an import failure that was protected, else null.
  const SnapshotImportProtectionReceipt* protection() const;
  const SnapshotCaptureError* capture_error() const;
  std::optional<ExportFailure> export_failure_kind() const;
  std::optional<AccountError> account_error() const;
  std::optional<SnapshotBaselineError> baseline_error() const;

  std::string code() const;

  friend bool operator==(const SnapshotSyncStepError&, const SnapshotSyncStepError&) = default;

 private:
  struct Import {
    AccountImportError error;
    std::optional<SnapshotImportProtectionReceipt> receipt;
    friend bool operator==(const Import&, const Import&) = default;
  };
  using Payload = std::variant<std::monostate, Import, SnapshotCaptureError, ExportFailure,
                               AccountError, SnapshotBaselineError>;
  SnapshotSyncStepError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Kept as the name the service layer uses for the failures of backup export and import.
using SnapshotBackupError = SnapshotSyncStepError;

// The failure of a synchronization, review, conflict resolution or history restore as a whole.
class AccountSyncError {
 public:
  // The failure with the receipt of the protection that was already carried out.
  struct Context {
    Box<AccountSyncError> inner;
    SnapshotImportProtectionReceipt receipt;
    friend bool operator==(const Context&, const Context&) = default;
  };
  using Value =
      std::variant<Context, SnapshotBaselineError, SnapshotSyncStepError, SnapshotSyncError>;

  AccountSyncError(Context context) : value_(std::move(context)) {}            // NOLINT
  AccountSyncError(SnapshotBaselineError error) : value_(error) {}             // NOLINT
  AccountSyncError(SnapshotSyncStepError error) : value_(std::move(error)) {}  // NOLINT
  AccountSyncError(SnapshotSyncError error) : value_(std::move(error)) {}      // NOLINT
  static AccountSyncError protected_by(SnapshotImportProtectionReceipt receipt,
                                       AccountSyncError inner) {
    return AccountSyncError(Context{std::move(inner), std::move(receipt)});
  }

  const Value& value() const { return value_; }
  std::string code() const;

  friend bool operator==(const AccountSyncError&, const AccountSyncError&) = default;

 private:
  Value value_;
};

// The failure of one step of a synchronization, review or history restore.
class AccountSyncStepError {
 public:
  struct ConfirmationRequired {
    friend bool operator==(const ConfirmationRequired&, const ConfirmationRequired&) = default;
  };
  // A step that failed after a protection was carried out.
  struct ProtectedStep {
    Box<AccountSyncStepError> inner;
    SnapshotImportProtectionReceipt receipt;
    friend bool operator==(const ProtectedStep&, const ProtectedStep&) = default;
  };
  // A history restore that failed after it made progress.
  struct HistoryRestore {
    Box<AccountSyncStepError> inner;
    Box<SnapshotHistoryRestoreProgress> progress;
    friend bool operator==(const HistoryRestore&, const HistoryRestore&) = default;
  };
  using Value = std::variant<SnapshotSyncStepError, SnapshotSyncError, SnapshotBaselineError,
                             ConfirmationRequired, ProtectedStep, HistoryRestore>;

  AccountSyncStepError(SnapshotSyncStepError error) : value_(std::move(error)) {}  // NOLINT
  AccountSyncStepError(SnapshotSyncError error) : value_(std::move(error)) {}      // NOLINT
  AccountSyncStepError(SnapshotBaselineError error) : value_(error) {}             // NOLINT
  AccountSyncStepError(ConfirmationRequired value) : value_(value) {}              // NOLINT
  AccountSyncStepError(ProtectedStep value) : value_(std::move(value)) {}          // NOLINT
  AccountSyncStepError(HistoryRestore value) : value_(std::move(value)) {}         // NOLINT
  static AccountSyncStepError protected_by(SnapshotImportProtectionReceipt receipt,
                                           AccountSyncStepError inner) {
    return AccountSyncStepError(ProtectedStep{std::move(inner), std::move(receipt)});
  }
  static AccountSyncStepError history_restore(SnapshotHistoryRestoreProgress progress,
                                              AccountSyncStepError inner) {
    return AccountSyncStepError(HistoryRestore{std::move(inner), std::move(progress)});
  }

  const Value& value() const { return value_; }
  std::string code() const;

  friend bool operator==(const AccountSyncStepError&, const AccountSyncStepError&) = default;

 private:
  Value value_;
};

}  // namespace corvane::membership_sync
