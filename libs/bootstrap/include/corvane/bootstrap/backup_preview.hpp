// What the page is shown of a backup before it is imported: the import preview, the token the
// import must carry back, and every saved source of the backup with the problem, if any, of
// restoring it on this device.
//
// Pure function; any thread.
#pragma once

#include <expected>

#include "corvane/bootstrap/service_error.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/preview/restore_impact.hpp"

namespace corvane::bootstrap {

// The sources in ascending byte order of their keys, the built-in skills source left out (the
// application alone manages it). A token that cannot be computed is the
// backup service's "snapshot_backup_invalid".
std::expected<membership_sync::SnapshotRestoreImpact, ServiceError> backup_restore_impact(
    const membership_sync::PreparedSnapshotImport& prepared);

}  // namespace corvane::bootstrap
