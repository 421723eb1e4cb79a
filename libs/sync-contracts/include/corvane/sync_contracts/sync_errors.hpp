// The error kinds that the sync contracts define for the snapshot Git repositories, the network
// Git transfer, conflict resolution and the sync baseline store.
//
// Each value's text form is exactly its code; a kind that wraps another error shows the wrapped
// error's text unchanged. The errors carry no message: what the user reads comes from the
// public message table. Plain values, safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::sync_contracts {

using snapshot_format::SnapshotFormatError;

enum class SnapshotBaselineError : std::uint8_t { Invalid, Stale, SyncBusy, StorageUnavailable };

// "snapshot_baseline_invalid", "snapshot_baseline_stale", "snapshot_sync_busy",
// "snapshot_baseline_storage_unavailable".
std::string_view code(SnapshotBaselineError error);

// The local snapshot repository.
class SnapshotGitError {
 public:
  enum class Kind : std::uint8_t {
    Busy,
    Unavailable,
    RepositoryInvalid,
    RevisionInvalid,
    TreeInvalid,
    ResourceLimit,
    HeadChanged,
    Cancelled,
    Format,
  };

  // Any kind but Format.
  explicit SnapshotGitError(Kind kind) : kind_(kind) {}
  static SnapshotGitError format(SnapshotFormatError error) {
    return SnapshotGitError(std::move(error));
  }

  Kind kind() const { return kind_; }
  // The wrapped format error of the kind Format, else null.
  const SnapshotFormatError* format_error() const { return format_ ? &*format_ : nullptr; }
  std::string text() const;

  friend bool operator==(const SnapshotGitError&, const SnapshotGitError&) = default;

 private:
  explicit SnapshotGitError(SnapshotFormatError error)
      : kind_(Kind::Format), format_(std::move(error)) {}

  Kind kind_;
  std::optional<SnapshotFormatError> format_;
};

// The network transfer of a snapshot repository to the service.
class SnapshotGitTransferError {
 public:
  enum class Kind : std::uint8_t {
    Git,
    RemoteInvalid,
    TransferBusy,
    RemoteChanged,
    RemoteGenerationChanged,
    PushRejected,
    SyncUploadDeferred,
    SyncCapacityExceeded,
    TransferUnavailable,
  };

  // Any kind but Git.
  explicit SnapshotGitTransferError(Kind kind) : kind_(kind) {}
  static SnapshotGitTransferError git(SnapshotGitError error) {
    return SnapshotGitTransferError(std::move(error));
  }

  Kind kind() const { return kind_; }
  const SnapshotGitError* git_error() const { return git_ ? &*git_ : nullptr; }
  const SnapshotFormatError* format_error() const { return git_ ? git_->format_error() : nullptr; }
  std::string text() const;

  friend bool operator==(const SnapshotGitTransferError&,
                         const SnapshotGitTransferError&) = default;

 private:
  explicit SnapshotGitTransferError(SnapshotGitError error)
      : kind_(Kind::Git), git_(std::move(error)) {}

  Kind kind_;
  std::optional<SnapshotGitError> git_;
};

// The error of a push the service rejected, from the push's output split at line feeds: a line
// "sync_capacity_rejected_before_publication" gives SyncCapacityExceeded, else
// "sync_upload_deferred_before_publication" SyncUploadDeferred, else "sync_hook_admission_pending"
// or "sync_maintenance_busy" TransferBusy, else PushRejected. Lines compare whole.
SnapshotGitTransferError classify_rejected_push(std::string_view output);

// Applying the user's conflict resolutions.
class SnapshotResolutionError {
 public:
  enum class Kind : std::uint8_t {
    Format,
    UnknownConflict,
    Duplicate,
    InvalidChoice,
    UnresolvedMarkers,
    IncompatibleChoices,
  };

  // Any kind but Format.
  explicit SnapshotResolutionError(Kind kind) : kind_(kind) {}
  static SnapshotResolutionError format(SnapshotFormatError error) {
    return SnapshotResolutionError(std::move(error));
  }

  Kind kind() const { return kind_; }
  const SnapshotFormatError* format_error() const { return format_ ? &*format_ : nullptr; }
  std::string text() const;

  friend bool operator==(const SnapshotResolutionError&, const SnapshotResolutionError&) = default;

 private:
  explicit SnapshotResolutionError(SnapshotFormatError error)
      : kind_(Kind::Format), format_(std::move(error)) {}

  Kind kind_;
  std::optional<SnapshotFormatError> format_;
};

}  // namespace corvane::sync_contracts
