#include "corvane/bootstrap/account/account_sync_steps.hpp"

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/membership_sync/review/sync_review.hpp"
#include "corvane/membership_sync/sync/account_synchronization.hpp"

namespace corvane::bootstrap {

namespace {

namespace ms = membership_sync;

// The engine's step that this build does not contain yet.
ServiceError step_not_in_this_build(std::string_view step) {
  return ServiceError::coded(
      "internal", "The account " + std::string(step) + " is not available in this build");
}

// What the engine is handed for one operation: the device's ports, the frame's repository
// side, the baseline store and the signed-in session's source.
ms::AccountSyncServices engine_services(const DesktopRuntime& runtime,
                                        const AccountSyncFrame& frame) {
  return ms::AccountSyncServices{runtime.members().sync, frame.services, frame.baselines,
                                 frame.sessions};
}

}  // namespace

std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame) {
  ms::AccountSyncServices services = engine_services(runtime, frame);
  auto outcome = ms::synchronize_membership(services, frame.binding, frame.credential(), frame.now);
  if (!outcome) return std::unexpected(ServiceError::from_account_sync_error(outcome.error()));
  return ms::sync_report_from_outcome(*outcome);
}

std::expected<ms::SnapshotSyncReviewPreview, ServiceError> preview_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame, const ms::SourceMappings& mappings) {
  ms::AccountSyncServices services = engine_services(runtime, frame);
  auto prepared =
      ms::prepare_sync_review(services, frame.binding, frame.credential(), mappings, frame.now);
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  auto preview = ms::build_sync_review(*prepared);
  if (!preview) return std::unexpected(ServiceError::from_sync_step_error(preview.error()));
  return std::move(*preview);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const ms::SnapshotSyncReviewRequest& request) {
  const auto identity = frame.credential();
  ms::AccountSyncServices services = engine_services(runtime, frame);
  auto prepared =
      ms::prepare_sync_review(services, frame.binding, identity, request.mappings, frame.now);
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  std::vector<ms::SourceRestoreProblem> problems = prepared->prepared.preview.source_problems;
  auto outcome =
      ms::apply_sync_review(services, std::move(*prepared), identity, request, frame.now);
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
