// What the user settles on the cloud sync page when a synchronisation could not finish by
// itself, as operations of the runtime: the review of the cloud snapshot that would replace the
// library, the answers to the open conflicts, and the restore of an earlier cloud version.
//
// Each opens the account-synchronisation frame (a lease for its whole run; "runtime_closing"
// while the application closes) and blocks its thread until the Git and network work is done.
// A preview changes nothing; its apply prepares everything again and lets the engine compare
// the token. Failures are account-sync errors. Any thread; any number at once.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "corvane/bootstrap/service_error.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"

namespace corvane::bootstrap {

class DesktopRuntime;

// The cloud snapshot a synchronisation left for review, as it would replace the library with
// these mappings, and its review token.
std::expected<membership_sync::SnapshotSyncReviewPreview, ServiceError> preview_account_sync_review(
    const DesktopRuntime& runtime, const membership_sync::SourceMappings& mappings);
// The review prepared again with the request's mappings; its token must be the request's
// ("confirmation_required"). The source problems are those found while preparing.
std::expected<membership_sync::SnapshotApplyOutcome, ServiceError> apply_account_sync_review(
    const DesktopRuntime& runtime, const membership_sync::SnapshotSyncReviewRequest& request);

// The merged library the user's answers to the open conflicts would give, and its token.
std::expected<membership_sync::SnapshotSyncConflictsPreview, ServiceError>
preview_account_sync_conflicts(
    const DesktopRuntime& runtime,
    const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
    const membership_sync::SourceMappings& mappings);
std::expected<membership_sync::SnapshotApplyOutcome, ServiceError> apply_account_sync_conflicts(
    const DesktopRuntime& runtime, const membership_sync::SnapshotSyncConflictRequest& request);

// An earlier cloud version, named by its Git revision (40 or 64 lower-case hexadecimal digits,
// not all zero; else "snapshot_history_invalid_request" before the lease), as it would replace
// the library, and its restore token.
std::expected<membership_sync::SnapshotHistoryRestorePreview, ServiceError>
preview_account_history_restore(const DesktopRuntime& runtime, std::string_view revision,
                                const membership_sync::SourceMappings& mappings);
// A failure after the restore made progress carries that progress.
std::expected<membership_sync::SnapshotApplyOutcome, ServiceError> apply_account_history_restore(
    const DesktopRuntime& runtime, std::string_view revision,
    const membership_sync::SnapshotSyncReviewRequest& request);

}  // namespace corvane::bootstrap
