/*
 * Settles sync conflicts in two phases. prepare_conflict_resolution captures the local library,
 * previews the answers and, once no conflict is open, resolves the files, prepares their import
 * and fills the record that resolution_token digests; build_conflict_resolution turns that state
 * into the answer sent out with its token. apply_conflict_resolution takes the same prepared state
 * and the token sent back, checks the local library and the stored baseline against it, then
 * publishes, imports and finishes, in that order.
 */
#include "corvane/membership_sync/conflicts/sync_conflicts.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/apply/snapshot_application.hpp"
#include "corvane/membership_sync/merge/conflict_resolution.hpp"
#include "corvane/membership_sync/preview/import_preview_response.hpp"
#include "corvane/membership_sync/review/reviewed_apply.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

using StepKind = SnapshotSyncStepError::Kind;

std::unexpected<AccountSyncStepError> account_failure(AccountError error) {
  return std::unexpected(AccountSyncStepError(SnapshotSyncStepError::account(error)));
}

// Wraps a step's own error as AccountSyncStepError, so that CORVANE_TRY can pass it on from
// functions returning ReviewResult. A void result has no value to move out, hence the separate
// branch.
template <typename T>
ReviewResult<T> lifted(std::expected<T, SnapshotSyncError> result) {
  if (!result) return std::unexpected(AccountSyncStepError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <typename T>
ReviewResult<T> lifted(std::expected<T, SnapshotSyncStepError> result) {
  if (!result) return std::unexpected(AccountSyncStepError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <typename T>
ReviewResult<T> lifted(std::expected<T, SnapshotFormatError> result) {
  if (!result) return std::unexpected(AccountSyncStepError(SnapshotSyncError(result.error())));
  return std::move(*result);
}

ReviewResult<std::string> checked_token(sync_contracts::BaselineCheck<std::string> token) {
  if (!token) return std::unexpected(AccountSyncStepError(token.error()));
  return std::move(*token);
}

}  // namespace

// Ties the import's confirmation digest to the device, the mappings, the local revision and the
// cloud state it was prepared against. resolution_token digests this record together with the base
// tree and the answers.
ReviewResult<SnapshotSyncReview> review_record_of(const SyncReviewBasis& basis,
                                                  const SyncCredential& identity,
                                                  const SourceMappings& mappings,
                                                  const PreparedSnapshotImport& prepared) {
  auto local_revision = sync_contracts::GitRevision::parse(basis.local_revision);
  if (!local_revision) {
    return std::unexpected(AccountSyncStepError(SnapshotBaselineError::Invalid));
  }
  std::map<std::string, std::filesystem::path> paths;
  for (const auto& [key, path] : mappings) paths.emplace(key, path);
  // As in the sync review's record: a token that cannot be written is the snapshot's fault.
  auto import_confirmation = import_confirmation_digest(prepared.preview, prepared.resolutions);
  if (!import_confirmation) {
    return std::unexpected(AccountSyncStepError(
        SnapshotSyncError(snapshot_format::invalid_snapshot(import_confirmation.error()).error())));
  }
  SnapshotSyncReview record{std::move(paths), identity.device_id, std::move(*local_revision),
                            basis.previous,   basis.cloud,        std::move(*import_confirmation)};
  return record;
}

ReviewResult<void> check_stored_baseline(AccountSyncServices& services,
                                         const SnapshotSyncBinding& cloud,
                                         const std::optional<SnapshotSyncBaseline>& previous) {
  auto stored = services.baseline_store->load_scope_baseline(cloud);
  if (!stored) return std::unexpected(AccountSyncStepError(stored.error()));
  // Compares the whole optional: a baseline that appeared where none was expected, or vanished
  // where one was, is as stale as a changed one.
  if (*stored != previous) return baseline_stale();
  return {};
}

ReviewResult<PreparedConflictResolution> prepare_conflict_resolution(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity, const std::vector<SnapshotConflictResolution>& resolutions,
    const SourceMappings& mappings, std::int64_t now) {
  CORVANE_TRY(lifted(check_sync_preconditions(services, binding, identity)));
  SnapshotFiles local =
      CORVANE_TRY(lifted(capture_local_projection(*services.ports, *services.sessions, identity)));
  PreparedConflictResolution out{
      CORVANE_TRY(lifted(prepare_conflict_context(services.git, binding, identity, local, now))),
      {},
      resolutions,
      mappings,
      {},
      {},
      {}};
  const SnapshotFiles& base = out.state.base_files;
  const SnapshotFiles& remote = out.state.basis.cloud_files;
  out.preview = CORVANE_TRY(lifted(preview_conflict_resolutions(
      base, out.state.local_files, remote, *services.git.text_merger, resolutions)));
  // Without a record and a prepared import resolution_token yields nothing, so answers that leave
  // a conflict open get a preview but no token to confirm.
  if (!out.preview.open.empty()) return out;

  // Only success matters: the session's value is not used, but an identity whose session cannot be
  // loaded stops here, before the files are resolved.
  auto session = services.sessions->load_signed_in_session(identity);
  if (!session) return account_failure(session.error());
  ConflictResolutionOutcome outcome =
      CORVANE_TRY(lifted(resolve_prepared_conflicts(services.git, out.state, resolutions)));
  auto* resolved = std::get_if<ConflictResolutionOutcome::Resolved>(&outcome.outcome);
  if (resolved == nullptr) return confirmation_required();
  snapshot_format::AccountSnapshot target =
      CORVANE_TRY(lifted(snapshot_format::decode_snapshot(resolved->files)));
  PreparedSnapshotImport prepared =
      CORVANE_TRY(lifted(prepare_snapshot_import(*services.ports, std::move(target), mappings)));
  // prepare_snapshot_import captured the local library afresh. A digest other than the basis's
  // means the import preview describes a different local state from the one the conflicts were
  // resolved on.
  if (prepared.preview.local_digest != out.state.basis.local_digest) return baseline_stale();
  out.record = CORVANE_TRY(review_record_of(out.state.basis, identity, mappings, prepared));
  out.prepared = std::move(prepared);
  out.resolved_files = std::move(resolved->files);
  // The token itself is dropped; computing it now makes a digest failure end the preparation
  // instead of turning up later.
  CORVANE_TRY(resolution_token(out));
  return out;
}

// No value is a normal answer, not an error: there is nothing to confirm yet. The token is
// computed from the prepared state alone, so building the answer and applying it both derive it in
// the same way.
ReviewResult<std::optional<std::string>> resolution_token(
    const PreparedConflictResolution& prepared) {
  if (!prepared.prepared || !prepared.record) return std::nullopt;
  const std::string base_digest = snapshot_format::snapshot_digest(prepared.state.base_files);
  return CORVANE_TRY(checked_token(sync_contracts::snapshot_sync_resolution_digest(
      *prepared.record, base_digest, prepared.resolutions)));
}

ReviewResult<SnapshotSyncConflictsPreview> build_conflict_resolution(
    const PreparedConflictResolution& prepared) {
  SnapshotSyncConflictsPreview out;
  out.confirmation = CORVANE_TRY(resolution_token(prepared));
  if (prepared.prepared) {
    out.impact = CORVANE_TRY(lifted(build_import_preview_response(*prepared.prepared)));
  }
  out.decisions = prepared.preview.decisions;
  out.conflicts = prepared.preview.open;
  out.remote = prepared.state.basis.cloud.accepted;
  return out;
}

ReviewResult<SnapshotApplyOutcome> apply_conflict_resolution(
    AccountSyncServices& services, const PreparedConflictResolution& prepared,
    const SyncCredential& identity, const SnapshotSyncConflictRequest& request, std::int64_t now) {
  const std::optional<std::string> token = CORVANE_TRY(resolution_token(prepared));
  const SyncReviewBasis& basis = prepared.state.basis;
  // Evaluated left to right, so the token and the record are dereferenced only once they are known
  // to exist. The answers, mappings, device and account must also be those of the preparation, or
  // nothing is published.
  if (!token || request.confirmation != *token ||
      !resolutions_equal(request.resolutions, prepared.resolutions) ||
      request.mappings != prepared.mappings || !prepared.record ||
      prepared.record->device_id != identity.device_id ||
      basis.cloud.binding.account_id != identity.account_id) {
    return confirmation_required();
  }
  const SnapshotFiles local =
      CORVANE_TRY(lifted(capture_local_projection(*services.ports, *services.sessions, identity)));
  // The library is captured again before the publish, so an edit made since the preparation ends
  // here as stale.
  if (snapshot_format::snapshot_digest(local) != basis.local_digest) return baseline_stale();
  CORVANE_TRY(check_stored_baseline(services, basis.cloud.binding, basis.previous));
  if (!prepared.resolved_files || !prepared.prepared) return confirmation_required();

  // Names the local revision as the pending protection, since the accepted cloud revision is known
  // only after the publish; the receipt below adds it.
  sync_contracts::SnapshotReviewedSyncIntent intent;
  for (const auto& [key, path] : prepared.mappings) intent.mappings.emplace(key, path);
  intent.protection.protection =
      sync_contracts::SnapshotPendingProtection::CloudVersion{basis.local_revision};
  const SnapshotSyncBaseline remote = CORVANE_TRY(lifted(publish_conflict_resolution(
      services.git, basis, identity, *prepared.resolved_files, now, intent)));
  const SnapshotImportProtectionReceipt receipt{
      SnapshotImportProtectionReceipt::CloudVersion{basis.local_revision, remote.accepted}};
  // The publish has succeeded by now, so a failed import or finish carries the receipt, which
  // tells the caller the revisions protecting the local state.
  auto attach = [&](AccountSyncStepError error) {
    return std::unexpected(AccountSyncStepError::protected_by(receipt, std::move(error)));
  };

  auto imported = apply_reviewed_import(
      *services.ports, *services.sessions, identity,
      SyncImportContext{*prepared.prepared, *prepared.resolved_files, remote, basis.previous});
  if (!imported) return attach(imported.error());
  // Runs only after the import succeeded, and with the remote state the import returned.
  if (auto finished = finish_reviewed_sync(services.git, imported->remote); !finished) {
    return attach(finished.error());
  }
  return SnapshotApplyOutcome{std::move(imported->imported), imported->remote.accepted, receipt,
                              prepared.prepared->preview.source_problems};
}

}  // namespace corvane::membership_sync
