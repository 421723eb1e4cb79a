// The failures several of the synchronization's steps answer with, built in one place.
//
// Pure; any thread.
#pragma once

#include <expected>

#include "corvane/membership_sync/sync_errors.hpp"

namespace corvane::membership_sync {

inline std::unexpected<SnapshotSyncError> sync_failure(SnapshotSyncError::Kind kind) {
  return std::unexpected(SnapshotSyncError(kind));
}

inline std::unexpected<SnapshotSyncError> remote_failure(SnapshotRemoteError::Kind kind) {
  return std::unexpected(SnapshotSyncError(SnapshotRemoteError(kind)));
}

// The cloud's head moved while the step worked on the one it had read.
inline std::unexpected<SnapshotSyncError> remote_changed() {
  return std::unexpected(
      SnapshotSyncError(SnapshotGitTransferError(SnapshotGitTransferError::Kind::RemoteChanged)));
}

// The caller's answers were not those of the state the step found: it must be asked again.
inline std::unexpected<AccountSyncStepError> confirmation_required() {
  return std::unexpected(AccountSyncStepError(AccountSyncStepError::ConfirmationRequired{}));
}

inline std::unexpected<AccountSyncStepError> baseline_stale() {
  return std::unexpected(AccountSyncStepError(SnapshotBaselineError::Stale));
}

}  // namespace corvane::membership_sync
