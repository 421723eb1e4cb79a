// Backups of the whole library as a folder of files: exporting one, previewing what importing
// one would change on this device, and importing it (after an optional local backup of what it
// replaces). `prepare_snapshot_import`, the core of the preview, serves the cloud imports too.
//
// The import is two-phase: the preview's confirmation token is computed over the preview and
// the source configurations prepared for this device; the import prepares everything again and
// goes on only when its token is the one the user confirmed, and only while the target and the
// local state are still those of the preview. Nothing is locked between preview and import.
//
// A backup folder made elsewhere is outside input: the exporter's reader holds its manifest to
// the snapshot limits before it reads any content, and refuses links, unlisted entries and
// checksum mismatches; the folder must then be a valid snapshot.
//
// Each operation runs on one blocking worker with the shared ports and keeps nothing between
// calls; none retries. The only writes are the exporter's new folder and the import's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "corvane/membership_sync/backup/backup_destination.hpp"
#include "corvane/membership_sync/backup/backup_progress.hpp"
#include "corvane/membership_sync/backup/backup_records.hpp"
#include "corvane/membership_sync/ports/local_projection.hpp"
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"
#include "corvane/membership_sync/preview/import_preview.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"

namespace corvane::membership_sync {

template <typename T>
using BackupResult = std::expected<T, SnapshotBackupError>;

struct PreparedSnapshotImport {
  SnapshotImportPreview preview;
  // Validated.
  snapshot_format::AccountSnapshot target;
  // One per source of the target, by source key.
  PreparedSourceConfigurations resolutions;

  friend bool operator==(const PreparedSnapshotImport&, const PreparedSnapshotImport&) = default;
};

// The local library written into the new folder `folder.parent`/`folder.name`, outside the
// store's folders and the agents' skills folders.
BackupResult<sync_contracts::SnapshotExportReceipt> export_backup_snapshot(
    SnapshotSyncPorts& ports, const SnapshotBackupFolder& folder,
    const BackupProgressObserver& progress = {});

// The backup at `folder` read, verified and prepared for this device.
BackupResult<PreparedSnapshotImport> read_backup_snapshot(
    SnapshotSyncPorts& ports, const std::filesystem::path& folder, const SourceMappings& mappings,
    const BackupProgressObserver& progress = {});

// The preview of making `target` the library here, and each of its sources prepared for this
// device: a source its provider cannot restore now is no failure but a source problem, and is
// imported in its portable form. A mapping for a key the target lacks is
// "snapshot_source_mapping_invalid".
BackupResult<PreparedSnapshotImport> prepare_snapshot_import(
    SnapshotSyncPorts& ports, snapshot_format::AccountSnapshot target,
    const SourceMappings& mappings, const BackupProgressObserver& progress = {});

// The token a preview shows and an import must be given: "snapshot_backup_invalid" when it
// cannot be computed.
BackupResult<std::string> import_confirmation_of(const PreparedSnapshotImport& prepared);

// Replaces the library with the backup's once the token, the target and the local state are
// still the preview's; the local backup, when one was chosen, is written first and stays
// whatever happens after. A failed import carries that protection's receipt.
BackupResult<SnapshotApplyResult> import_backup_snapshot(
    SnapshotSyncPorts& ports, const SnapshotBackupImportRequest& request,
    const BackupProgressObserver& progress = {});

// ---- shared with the cloud imports ----------------------------------------------------------

// The providers of both snapshots' sources, or "snapshot_import_source_operations_unavailable"
// for an id that is no provider id.
BackupResult<std::set<std::string>> collect_import_provider_ids(
    const snapshot_format::AccountSnapshot& local, const snapshot_format::AccountSnapshot& target);

// What the store's import is given for a prepared import: its local digest as the reviewed
// one, the target (moved out of `prepared`) and the resolutions.
lifecycle::AccountImportRequest take_account_import_request(PreparedSnapshotImport& prepared);

// The store's progress as the import step's.
lifecycle::ImportProgressObserver import_progress_of(const BackupProgressObserver& progress);

}  // namespace corvane::membership_sync
