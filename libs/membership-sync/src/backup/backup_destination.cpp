#include "corvane/membership_sync/backup/backup_destination.hpp"

#include "corvane/snapshot_format/safe_paths.hpp"

namespace corvane::membership_sync {

std::expected<std::filesystem::path, SnapshotBackupError> resolve_backup_destination(
    const SnapshotBackupFolder& folder) {
  const auto invalid = [] {
    return std::unexpected(SnapshotBackupError(SnapshotBackupError::Kind::BackupFolderInvalid));
  };
  // A backslash separates on the systems the library syncs to, so it is refused here too.
  if (folder.name.find_first_of("/\\") != std::string::npos) return invalid();
  if (!snapshot_format::validate_safe_relative_path(folder.name)) return invalid();
  return std::filesystem::path(folder.parent) / folder.name;
}

}  // namespace corvane::membership_sync
