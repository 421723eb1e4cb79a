// The public preview of a prepared import, as the backup, sync review, conflict and history
// restore previews show it: the preview's fields, the import confirmation token, and each source
// of the target with where it was saved and, when it cannot be restored here, the problem's code.
//
// Pure function; any thread.
#pragma once

#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/preview/restore_impact.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::membership_sync {

// Fails with the confirmation document's encoding failure ("invalid_json",
// "metadata_too_large") as a snapshot format error; a backup preview reports it as
// "snapshot_backup_invalid".
snapshot_format::FormatResult<SnapshotRestoreImpact> build_import_preview_response(
    const PreparedSnapshotImport& prepared);

}  // namespace corvane::membership_sync
