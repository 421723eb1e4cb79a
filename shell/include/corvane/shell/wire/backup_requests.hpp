// Readers of the backup page's arguments: the folder of saved sources on this device by source
// key (`mappings`, also of the sync and history previews), a new folder named by its parent and
// its name, the protection of the local state before a backup replaces it (tagged by `type`),
// and the import request that carries the preview's token back. Shape only: paths, names and
// tokens are taken as they are, and the backup service checks them. Every record refuses
// unknown keys, and a key given twice is refused. Plain functions; thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"
#include "corvane/membership_sync/backup/backup_destination.hpp"
#include "corvane/membership_sync/backup/backup_records.hpp"

namespace corvane::shell::wire {

// "localBackup", "directOverwrite".
inline constexpr std::array<std::string_view, 2> k_backup_protection_types = {"localBackup",
                                                                              "directOverwrite"};

json::Status read_source_mappings(json::Reader& reader, membership_sync::SourceMappings& out);
json::Status read_snapshot_backup_folder(json::Reader& reader,
                                         membership_sync::SnapshotBackupFolder& out);
json::Status read_snapshot_backup_protection_choice(
    json::Reader& reader, membership_sync::SnapshotBackupProtectionChoice& out);
json::Status read_snapshot_backup_import_request(json::Reader& reader,
                                                 membership_sync::SnapshotBackupImportRequest& out);

// The `mappings` of `preview_account_backup`, `preview_account_sync_review`,
// `preview_account_sync_conflicts` and `preview_account_history_restore`.
json::Result<membership_sync::SourceMappings> source_mappings_from_value(const json::Value& value);
// The `folder` of `export_account_backup`.
json::Result<membership_sync::SnapshotBackupFolder> snapshot_backup_folder_from_value(
    const json::Value& value);
// The `request` of `import_account_backup`.
json::Result<membership_sync::SnapshotBackupImportRequest>
snapshot_backup_import_request_from_value(const json::Value& value);

}  // namespace corvane::shell::wire
