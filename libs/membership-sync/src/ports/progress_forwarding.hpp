// The exporter's file counts as the backup progress of the same steps.
#pragma once

#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/membership_sync/backup/backup_progress.hpp"

namespace corvane::membership_sync {

// Empty when `progress` is; otherwise a function that refers to `progress`, which must outlive
// it.
host_services::ExportProgress export_progress_of(const BackupProgressObserver& progress);

}  // namespace corvane::membership_sync
