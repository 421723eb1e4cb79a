// The folder a local backup is written into, named by the user as an existing parent folder
// plus the name of a new folder inside it.
//
// The name must be one plain folder name that is safe on every system the library syncs to;
// anything that could lead out of the parent ("..", a separator) is refused. The parent is
// taken as given: the export resolves links and ".." in the whole destination before it
// compares it with the folders the library manages, and decides whether it may be created.
// Pure function; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "corvane/membership_sync/sync_errors.hpp"

namespace corvane::membership_sync {

struct SnapshotBackupFolder {
  // The folder that receives the backup folder.
  std::string parent;
  // The new backup folder's name.
  std::string name;

  friend bool operator==(const SnapshotBackupFolder&, const SnapshotBackupFolder&) = default;
};

// The parent joined with the name, or BackupFolderInvalid ("snapshot_backup_folder_invalid").
std::expected<std::filesystem::path, SnapshotBackupError> resolve_backup_destination(
    const SnapshotBackupFolder& folder);

}  // namespace corvane::membership_sync
