// Backups in a folder: the library exported into a new folder, a backup read and compared with
// this device, and a backup imported after the optional local backup of what it replaces. Each
// holds a lease for its whole run, so an exit waits for it; the backup service does the rest,
// and its failures are passed on as they are. Each holds the whole library in memory at some
// point, and gives the heaps' free pages back to the system at its end.
#include "corvane/bootstrap/backup_preview.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "passed_on.hpp"

namespace corvane::bootstrap {

namespace ms = membership_sync;

std::expected<sync_contracts::SnapshotExportReceipt, ServiceError>
DesktopRuntime::export_account_backup(const ms::SnapshotBackupFolder& folder,
                                      const ms::BackupProgressObserver& progress) const {
  platform::FreeHeapPagesRelease release_free_pages;
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return passed_on<ServiceError::SnapshotBackup>(
      ms::export_backup_snapshot(*members_.sync_ports, folder, progress));
}

std::expected<ms::PreparedSnapshotImport, ServiceError> DesktopRuntime::preview_account_backup(
    const std::string& source, const ms::SourceMappings& mappings,
    const ms::BackupProgressObserver& progress) const {
  // Reading changes nothing, but an exit still waits for a large backup to be read.
  platform::FreeHeapPagesRelease release_free_pages;
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return passed_on<ServiceError::SnapshotBackup>(
      ms::read_backup_snapshot(*members_.sync_ports, source, mappings, progress));
}

std::expected<ms::SnapshotApplyResult, ServiceError> DesktopRuntime::import_account_backup(
    const ms::SnapshotBackupImportRequest& request,
    const ms::BackupProgressObserver& progress) const {
  platform::FreeHeapPagesRelease release_free_pages;
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  return passed_on<ServiceError::SnapshotBackup>(
      ms::import_backup_snapshot(*members_.sync_ports, request, progress));
}

std::expected<ms::SnapshotRestoreImpact, ServiceError> backup_restore_impact(
    const ms::PreparedSnapshotImport& prepared) {
  ms::SnapshotRestoreImpact impact;
  impact.preview = prepared.preview;
  impact.confirmation =
      CORVANE_TRY(passed_on<ServiceError::SnapshotBackup>(ms::import_confirmation_of(prepared)));
  // The target's sources are kept by key, so they come in ascending byte order.
  for (const auto& [key, source] : prepared.target.sources) {
    // The built-in skills come with the application; their source is not the user's to restore.
    if (source.object.provider_id == k_bundled_skills_provider) continue;
    ms::SnapshotRestoreSource entry;
    entry.source_key = key;
    entry.name = source.object.name;
    entry.locator = source.object.locator;
    for (const auto& problem : prepared.preview.source_problems) {
      if (problem.source_key == key) {
        entry.problem_code = problem.code;
        break;
      }
    }
    impact.sources.push_back(std::move(entry));
  }
  return impact;
}

}  // namespace corvane::bootstrap
