// The records of the reviewed operations that import a cloud snapshot: the review of the cloud
// version, the resolution of a synchronization's conflicts and the restore of a history
// version. Each is a preview bound to a token, then an apply that carries the token back with
// the same choices; the apply answers what it imported and how the local state was kept.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/lifecycle/imports/account_import_driver.hpp"
#include "corvane/membership_sync/backup/backup_destination.hpp"
#include "corvane/membership_sync/backup/backup_records.hpp"
#include "corvane/membership_sync/preview/import_preview.hpp"
#include "corvane/membership_sync/preview/restore_impact.hpp"
#include "corvane/sync_contracts/conflicts.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::membership_sync {

// How the local state is kept before a cloud snapshot replaces it.
struct SnapshotSyncProtectionChoice {
  // As a protected version in the cloud repository.
  struct CloudVersion {
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  // As a backup folder written first.
  struct LocalBackup {
    SnapshotBackupFolder folder;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  // Not at all.
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };

  std::variant<CloudVersion, LocalBackup, DirectOverwrite> choice;

  friend bool operator==(const SnapshotSyncProtectionChoice&,
                         const SnapshotSyncProtectionChoice&) = default;
};

// The apply of a sync review, and of a history restore together with its revision.
struct SnapshotSyncReviewRequest {
  // The token of the preview.
  std::string confirmation;
  // The mappings the preview was made with.
  SourceMappings mappings;
  SnapshotSyncProtectionChoice protection;

  friend bool operator==(const SnapshotSyncReviewRequest&,
                         const SnapshotSyncReviewRequest&) = default;
};

// The apply of a conflict resolution.
struct SnapshotSyncConflictRequest {
  // The token of the preview made with the same resolutions and mappings.
  std::string confirmation;
  // In the order the user gave them.
  std::vector<sync_contracts::SnapshotConflictResolution> resolutions;
  SourceMappings mappings;

  friend bool operator==(const SnapshotSyncConflictRequest&,
                         const SnapshotSyncConflictRequest&) = default;
};

struct SnapshotSyncReviewPreview {
  SnapshotImportPreview preview;
  // The review token.
  std::string confirmation;
  // The cloud snapshot under review.
  sync_contracts::SnapshotAcceptance remote;
  std::vector<SnapshotRestoreSource> sources;

  friend bool operator==(const SnapshotSyncReviewPreview&,
                         const SnapshotSyncReviewPreview&) = default;
};

struct SnapshotSyncConflictsPreview {
  // What each submitted resolution decides.
  std::vector<sync_contracts::SnapshotDecisionPreview> decisions;
  // The resolution token; none while a conflict is open.
  std::optional<std::string> confirmation;
  // The cloud snapshot the resolutions apply to.
  sync_contracts::SnapshotAcceptance remote;
  // The conflicts still open, with their three sides.
  std::vector<sync_contracts::SnapshotConflictPreview> conflicts;
  // What applying the resolved snapshot would change; none while a conflict is open.
  std::optional<SnapshotRestoreImpact> impact;

  friend bool operator==(const SnapshotSyncConflictsPreview&,
                         const SnapshotSyncConflictsPreview&) = default;
};

struct SnapshotHistoryRestorePreview {
  std::string account_id;
  std::string device_id;
  // Of the sync repository binding.
  std::uint64_t generation = 0;
  SnapshotImportPreview preview;
  // The restore token.
  std::string confirmation;
  // The cloud's current accepted snapshot.
  sync_contracts::SnapshotAcceptance remote;
  std::vector<SnapshotRestoreSource> sources;
  // The version being restored.
  sync_contracts::SnapshotHistoryVersion selected;

  friend bool operator==(const SnapshotHistoryRestorePreview&,
                         const SnapshotHistoryRestorePreview&) = default;
};

// What the apply of a review, a resolution or a restore did.
struct SnapshotApplyOutcome {
  // The receipt of the local import.
  lifecycle::AccountImportRunResult imported;
  // The snapshot now agreed on with the cloud.
  sync_contracts::SnapshotAcceptance accepted;
  sync_contracts::SnapshotImportProtectionReceipt protection;
  std::vector<SourceRestoreProblem> source_problems;

  friend bool operator==(const SnapshotApplyOutcome&, const SnapshotApplyOutcome&) = default;
};

}  // namespace corvane::membership_sync
