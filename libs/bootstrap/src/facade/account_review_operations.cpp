// What the user settles on the cloud sync page when a synchronisation could not finish by
// itself: the review of the cloud snapshot that would replace the library, the answers to the
// open conflicts, and the restore of an earlier cloud version. Each preview and its apply open
// the same frame; the apply prepares everything again and lets the engine compare the token.
#include "corvane/bootstrap/account/account_review_operations.hpp"

#include "corvane/bootstrap/account/account_sync_frame.hpp"
#include "corvane/bootstrap/account/account_sync_steps.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::bootstrap {
namespace {

namespace ms = membership_sync;
using sync_contracts::GitRevision;

// A history version is named by its Git revision; any other text is refused before the lease.
std::expected<GitRevision, ServiceError> history_revision(std::string_view text) {
  auto revision = GitRevision::parse(text);
  if (!revision) {
    return std::unexpected(account_sync_failure(host_services::SnapshotRemoteError(
        host_services::SnapshotRemoteError::Kind::HistoryInvalidRequest)));
  }
  return std::move(*revision);
}

}  // namespace

std::expected<ms::SnapshotSyncReviewPreview, ServiceError> preview_account_sync_review(
    const DesktopRuntime& runtime, const ms::SourceMappings& mappings) {
  AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(runtime, std::nullopt));
  return preview_sync_review_step(runtime, frame, mappings);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_account_sync_review(
    const DesktopRuntime& runtime, const ms::SnapshotSyncReviewRequest& request) {
  AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(runtime, std::nullopt));
  return apply_sync_review_step(runtime, frame, request);
}

std::expected<ms::SnapshotSyncConflictsPreview, ServiceError> preview_account_sync_conflicts(
    const DesktopRuntime& runtime,
    const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
    const ms::SourceMappings& mappings) {
  AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(runtime, std::nullopt));
  return preview_sync_conflicts_step(runtime, frame, resolutions, mappings);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_account_sync_conflicts(
    const DesktopRuntime& runtime, const ms::SnapshotSyncConflictRequest& request) {
  AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(runtime, std::nullopt));
  return apply_sync_conflicts_step(runtime, frame, request);
}

std::expected<ms::SnapshotHistoryRestorePreview, ServiceError> preview_account_history_restore(
    const DesktopRuntime& runtime, std::string_view revision, const ms::SourceMappings& mappings) {
  const GitRevision parsed = CORVANE_TRY(history_revision(revision));
  AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(runtime, parsed));
  return preview_history_restore_step(runtime, frame, parsed, mappings);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_account_history_restore(
    const DesktopRuntime& runtime, std::string_view revision,
    const ms::SnapshotSyncReviewRequest& request) {
  const GitRevision parsed = CORVANE_TRY(history_revision(revision));
  // The call's own copy, released after the frame.
  const ms::SnapshotSyncReviewRequest restore = request;
  AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(runtime, parsed));
  return apply_history_restore_step(runtime, frame, parsed, restore);
}

}  // namespace corvane::bootstrap
