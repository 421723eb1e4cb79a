/*
 * Runs the engine's operations on an opened AccountSyncFrame: a plain synchronisation, and a
 * preview and an apply each for review, conflicts and history restore. Each step bundles the
 * services, lets the engine prepare, then builds a preview or applies the request, and maps engine
 * errors to ServiceError. An apply prepares again from its own request and does not reuse an
 * earlier preview, so the two calls share no prepared state. The apply steps also carry the source
 * problems found while preparing into their outcome.
 */
#include "corvane/bootstrap/account/account_sync_steps.hpp"

#include <algorithm>
#include <limits>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/membership_sync/conflicts/sync_conflicts.hpp"
#include "corvane/membership_sync/history/history_restore.hpp"
#include "corvane/membership_sync/review/sync_review.hpp"
#include "corvane/membership_sync/sync/account_synchronization.hpp"

namespace corvane::bootstrap {

namespace {

namespace ms = membership_sync;

// What the engine is handed for one operation: the device's ports, the frame's repository
// side, the baseline store and the signed-in session's source.
ms::AccountSyncServices engine_services(const DesktopRuntime& runtime,
                                        const AccountSyncFrame& frame) {
  return ms::AccountSyncServices{runtime.members().sync_ports, frame.services, frame.baselines,
                                 frame.sessions};
}

// Some engine calls take signed time. Values above the signed maximum are capped: 2^63 becomes
// 2^63 - 1, where a bare cast would turn it into a negative time.
std::int64_t signed_now(const AccountSyncFrame& frame) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(frame.now, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame) {
  ms::AccountSyncServices services = engine_services(runtime, frame);
  auto outcome = ms::synchronize_membership(services, frame.binding, frame.credential(), frame.now);
  // A plain synchronisation reports an AccountSyncError; the prepare, build and apply stages below
  // have their own step error and need the other conversion.
  if (!outcome) return std::unexpected(ServiceError::from_account_sync_error(outcome.error()));
  return ms::sync_report_from_outcome(*outcome);
}

std::expected<ms::SnapshotSyncReviewPreview, ServiceError> preview_sync_review_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame, const ms::SourceMappings& mappings) {
  ms::AccountSyncServices services = engine_services(runtime, frame);
  // The mappings enter at the preparation, so a preview reflects the mappings passed in this call.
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
  // Taken once and given to both prepare and apply, so that the two stages act under the same
  // credential.
  const auto identity = frame.credential();
  ms::AccountSyncServices services = engine_services(runtime, frame);
  auto prepared =
      ms::prepare_sync_review(services, frame.binding, identity, request.mappings, frame.now);
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  // Copied out now because apply_sync_review consumes prepared; reading the problems after that
  // call would find a moved-from object.
  std::vector<ms::SourceRestoreProblem> problems = prepared->prepared.preview.source_problems;
  auto outcome =
      ms::apply_sync_review(services, std::move(*prepared), identity, request, frame.now);
  if (!outcome) return std::unexpected(ServiceError::from_sync_step_error(outcome.error()));
  // Replaces whatever list the outcome holds with the one from the preparation, so the caller
  // learns which sources had problems even though the apply succeeded.
  outcome->source_problems = std::move(problems);
  return std::move(*outcome);
}

std::expected<ms::SnapshotSyncConflictsPreview, ServiceError> preview_sync_conflicts_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
    const ms::SourceMappings& mappings) {
  ms::AccountSyncServices services = engine_services(runtime, frame);
  // The conflict engine takes signed time, unlike the review steps, hence signed_now() in place of
  // frame.now.
  auto prepared = ms::prepare_conflict_resolution(services, frame.binding, frame.credential(),
                                                  resolutions, mappings, signed_now(frame));
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  auto preview = ms::build_conflict_resolution(*prepared);
  if (!preview) return std::unexpected(ServiceError::from_sync_step_error(preview.error()));
  return std::move(*preview);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_sync_conflicts_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const ms::SnapshotSyncConflictRequest& request) {
  const auto identity = frame.credential();
  ms::AccountSyncServices services = engine_services(runtime, frame);
  // The resolutions and mappings both come from the request, so the apply works on the choices the
  // caller sends now, whatever was previewed before.
  auto prepared = ms::prepare_conflict_resolution(
      services, frame.binding, identity, request.resolutions, request.mappings, signed_now(frame));
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  // A resolution prepared with a conflict still open has no import, and so no source problem.
  std::vector<ms::SourceRestoreProblem> problems;
  if (prepared->prepared) problems = prepared->prepared->preview.source_problems;
  // Called even when the inner prepared is empty; whether open conflicts may be applied is left to
  // the engine, whose error is passed on. Unlike the review, prepared is lent here and not moved.
  auto outcome =
      ms::apply_conflict_resolution(services, *prepared, identity, request, signed_now(frame));
  if (!outcome) return std::unexpected(ServiceError::from_sync_step_error(outcome.error()));
  outcome->source_problems = std::move(problems);
  return std::move(*outcome);
}

std::expected<ms::SnapshotHistoryRestorePreview, ServiceError> preview_history_restore_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const sync_contracts::GitRevision& revision, const ms::SourceMappings& mappings) {
  ms::AccountSyncServices services = engine_services(runtime, frame);
  // The history remote is passed as a plain pointer that frame.services owns, so the frame must
  // stay alive for the whole call.
  auto preview = ms::preview_history_restore(services, frame.binding, frame.credential(),
                                             frame.services.history_remote.get(), revision.text(),
                                             mappings, signed_now(frame));
  if (!preview) return std::unexpected(ServiceError::from_sync_step_error(preview.error()));
  return std::move(*preview);
}

std::expected<ms::SnapshotApplyOutcome, ServiceError> apply_history_restore_step(
    const DesktopRuntime& runtime, AccountSyncFrame& frame,
    const sync_contracts::GitRevision& revision, const ms::SnapshotSyncReviewRequest& request) {
  const auto identity = frame.credential();
  // Borrowed from the frame and used by both prepare and apply, so both ask the same remote about
  // the same revision.
  const ms::SnapshotHistoryRemote* history = frame.services.history_remote.get();
  ms::AccountSyncServices services = engine_services(runtime, frame);
  auto prepared = ms::prepare_history_restore(services, frame.binding, identity, history,
                                              revision.text(), request.mappings, signed_now(frame));
  if (!prepared) return std::unexpected(ServiceError::from_sync_step_error(prepared.error()));
  // Of the preview only its source problems are kept.
  auto preview = ms::build_history_restore(*prepared);
  if (!preview) return std::unexpected(ServiceError::from_sync_step_error(preview.error()));
  // The preview is not used after this, so its list can be moved out. prepared stays untouched for
  // the apply below.
  std::vector<ms::SourceRestoreProblem> problems = std::move(preview->preview.source_problems);
  auto outcome = ms::apply_history_restore(services, *prepared, identity, history, revision.text(),
                                           request, signed_now(frame));
  if (!outcome) {
    // Applying a restore has its own error type; the prepare and build failures above use the
    // common step error.
    return std::unexpected(ServiceError::from_history_restore_step_error(outcome.error()));
  }
  outcome->source_problems = std::move(problems);
  return std::move(*outcome);
}

}  // namespace corvane::bootstrap
