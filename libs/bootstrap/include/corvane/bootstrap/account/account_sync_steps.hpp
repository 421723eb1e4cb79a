// The sync engine's steps that the account operations run inside their frame: each receives
// the runtime's shared parts and the frame's binding, session, services and time, and turns the
// engine's failure into the runtime's.
//
// Each runs on the thread of the operation that opened the frame.
#pragma once

#include <expected>

#include "corvane/bootstrap/account/account_sync_frame.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"

namespace corvane::bootstrap {

class DesktopRuntime;

// One synchronisation of the library with the account's cloud, as its report.
std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame);

std::expected<membership_sync::SnapshotSyncReviewPreview, ServiceError> preview_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const membership_sync::SourceMappings& mappings);
// The outcome's source problems are those found while the review was prepared.
std::expected<membership_sync::SnapshotApplyOutcome, ServiceError> apply_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const membership_sync::SnapshotSyncReviewRequest& request);

std::expected<membership_sync::SnapshotSyncConflictsPreview, ServiceError>
preview_sync_conflicts_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
    const membership_sync::SourceMappings& mappings);
std::expected<membership_sync::SnapshotApplyOutcome, ServiceError> apply_sync_conflicts_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const membership_sync::SnapshotSyncConflictRequest& request);

std::expected<membership_sync::SnapshotHistoryRestorePreview, ServiceError>
preview_history_restore_step(const DesktopRuntime& runtime, AccountSyncFrame& frame,
                             const sync_contracts::GitRevision& revision,
                             const membership_sync::SourceMappings& mappings);
// A failure after the restore made progress carries that progress.
std::expected<membership_sync::SnapshotApplyOutcome, ServiceError> apply_history_restore_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const sync_contracts::GitRevision& revision,
    const membership_sync::SnapshotSyncReviewRequest& request);

}  // namespace corvane::bootstrap
