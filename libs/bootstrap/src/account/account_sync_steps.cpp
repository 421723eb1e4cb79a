#include "corvane/bootstrap/account/account_sync_steps.hpp"

#include <algorithm>
#include <limits>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/membership_sync/review/sync_review.hpp"

namespace corvane::bootstrap {

namespace {

namespace ms = membership_sync;

// The engine's step that this build does not contain yet.
ServiceError step_not_in_this_build(std::string_view step) {
  return ServiceError::coded(
      "internal", "The account " + std::string(step) + " is not available in this build");
}

ms::SyncReviewServices review_services(const DesktopRuntime& runtime, AccountSyncFrame& frame) {
  return ms::SyncReviewServices{*runtime.members().sync, frame.services, *frame.sessions};
}

std::int64_t signed_now(const AccountSyncFrame& frame) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(frame.now, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_step(
    const DesktopRuntime& /*runtime*/, AccountSyncFrame& /*frame*/) {
  return std::unexpected(step_not_in_this_build("synchronization pass"));
}

std::expected<ms::SnapshotSyncReviewPreview, ServiceError> preview_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame, const ms::SourceMappings& mappings) {
  auto prepared = ms::prepare_sync_review(review_services(runtime, frame), frame.binding,
                                          frame.credential(), mappings, signed_now(frame));
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  auto preview = ms::build_sync_review(*prepared);
  if (!preview) return std::unexpected(ServiceError::from_sync_step_error(preview.error()));
  return std::move(*preview);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const ms::SnapshotSyncReviewRequest& request) {
  const auto identity = frame.credential();
  auto prepared = ms::prepare_sync_review(review_services(runtime, frame), frame.binding, identity,
                                          request.mappings, signed_now(frame));
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  std::vector<ms::SourceRestoreProblem> problems = prepared->prepared.preview.source_problems;
  auto outcome = ms::apply_sync_review(review_services(runtime, frame), std::move(*prepared),
                                       identity, request, signed_now(frame));
  if (!outcome) return std::unexpected(ServiceError::from_sync_step_error(outcome.error()));
  outcome->source_problems = std::move(problems);
  return std::move(*outcome);
}

std::expected<ms::SnapshotSyncConflictsPreview, ServiceError> preview_sync_conflicts_step(
    const DesktopRuntime& /*runtime*/, AccountSyncFrame& /*frame*/,
    const std::vector<sync_contracts::SnapshotConflictResolution>& /*resolutions*/,
    const ms::SourceMappings& /*mappings*/) {
  return std::unexpected(step_not_in_this_build("conflict resolution"));
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_sync_conflicts_step(
    const DesktopRuntime& /*runtime*/, AccountSyncFrame& /*frame*/,
    const ms::SnapshotSyncConflictRequest& /*request*/) {
  return std::unexpected(step_not_in_this_build("conflict resolution"));
}

std::expected<ms::SnapshotHistoryRestorePreview, ServiceError> preview_history_restore_step(
    const DesktopRuntime& /*runtime*/, AccountSyncFrame& /*frame*/,
    const sync_contracts::GitRevision& /*revision*/, const ms::SourceMappings& /*mappings*/) {
  return std::unexpected(step_not_in_this_build("history restore"));
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_history_restore_step(
    const DesktopRuntime& /*runtime*/, AccountSyncFrame& /*frame*/,
    const sync_contracts::GitRevision& /*revision*/,
    const ms::SnapshotSyncReviewRequest& /*request*/) {
  return std::unexpected(step_not_in_this_build("history restore"));
}

}  // namespace corvane::bootstrap
