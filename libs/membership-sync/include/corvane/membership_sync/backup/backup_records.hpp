// The records a backup import is asked with and answers: where each saved source of the backup
// lives on this device, how the local state is kept before the backup replaces it, the request
// that carries the preview's token back, and what the import did.
//
// Plain values; any thread.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "corvane/membership_sync/backup/backup_destination.hpp"
#include "corvane/membership_sync/preview/import_preview.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::membership_sync {

// By source key of the target: the user's choice of where that source lives on this device.
using SourceMappings = std::map<std::string, std::string>;

struct SnapshotBackupProtectionChoice {
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };
  struct LocalBackup {
    SnapshotBackupFolder folder;
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };

  std::variant<DirectOverwrite, LocalBackup> choice;

  friend bool operator==(const SnapshotBackupProtectionChoice&,
                         const SnapshotBackupProtectionChoice&) = default;
};

struct SnapshotBackupImportRequest {
  // The backup folder to import.
  std::string source;
  SourceMappings mappings;
  // The preview's token.
  std::string confirmation;
  SnapshotBackupProtectionChoice protection;

  friend bool operator==(const SnapshotBackupImportRequest&,
                         const SnapshotBackupImportRequest&) = default;
};

struct SnapshotApplyResult {
  std::string operation_id;
  std::string target_digest;
  // Committed, but the clean-up did not finish; recovery completes it.
  bool cleanup_pending = false;
  std::vector<persistence::SnapshotDeviceProblem> device_problems;
  sync_contracts::SnapshotImportProtectionReceipt protection;
  std::vector<SourceRestoreProblem> source_problems;

  friend bool operator==(const SnapshotApplyResult&, const SnapshotApplyResult&) = default;
};

}  // namespace corvane::membership_sync
