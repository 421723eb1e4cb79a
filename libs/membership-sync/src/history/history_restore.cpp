/*
 * Puts an earlier snapshot version back in place in two phases, a preview and a confirmed apply.
 * Preparation gathers the local state, the review basis and the chosen version into one
 * PreparedHistoryRestore, and the token computed from it is what the caller sends back as
 * confirmation. Applying checks the request against that prepared value, takes the chosen
 * protection, commits, publishes, imports locally and then finishes the sync. That order matters,
 * because each later step uses what the earlier one returned, and failures past the first check
 * carry the progress reached.
 */
#include "corvane/membership_sync/history/history_restore.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/apply/snapshot_application.hpp"
#include "corvane/membership_sync/preview/import_preview_response.hpp"
#include "corvane/membership_sync/review/reviewed_apply.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/sync_contracts/pending_protection.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

using sync_contracts::SnapshotAppliedProtection;
using sync_contracts::SnapshotPendingProtection;

// Rewraps the error as AccountSyncStepError so that CORVANE_TRY can pass it out of functions
// returning ReviewResult. A format error takes an extra step through SnapshotSyncError, while
// other error types convert directly.
template <typename T, typename E>
ReviewResult<T> lifted(std::expected<T, E> result) {
  if (!result) {
    if constexpr (std::is_same_v<E, SnapshotFormatError>) {
      return std::unexpected(AccountSyncStepError(SnapshotSyncError(std::move(result.error()))));
    } else {
      return std::unexpected(AccountSyncStepError(std::move(result.error())));
    }
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Turns a null history into an Unavailable error, so a successful result holds a non-null pointer.
// Ownership stays with the caller.
SyncResult<const SnapshotHistoryRemote*> required(const SnapshotHistoryRemote* history) {
  if (history == nullptr) {
    return std::unexpected(
        SnapshotSyncError(SnapshotRemoteError(SnapshotRemoteError::Kind::Unavailable)));
  }
  return history;
}

// Paths become strings here because the request's mappings are compared against this form.
SourceMappings mappings_of(const SnapshotSyncReview& record) {
  SourceMappings out;
  for (const auto& [key, path] : record.source_mappings) out.emplace(key, path.string());
  return out;
}

}  // namespace

// The lookup, the check of the remote and the fetch run in this order. The fetch needs both the
// lookup and the access that the check returns, so no files are fetched for a remote that failed
// confirmation.
SyncResult<HistoryVersionSnapshot> read_history_version_snapshot(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& identity,
    const SnapshotHistoryRemote* history, const std::string& revision) {
  SnapshotHistoryLookup lookup =
      CORVANE_TRY(lookup_restore_version(basis.cloud.binding, identity, history, revision));
  const SnapshotRemoteAccess access =
      CORVANE_TRY(confirm_remote_unchanged(services, basis, identity));
  SnapshotFiles files =
      CORVANE_TRY(fetch_history_version_files(services, access, identity, lookup));
  return HistoryVersionSnapshot{std::move(lookup), std::move(files)};
}

// Collects everything that the preview and the apply both rely on. The local projection is
// captured before the basis because the basis is built from it, and the version is read against
// that same basis.
ReviewResult<PreparedHistoryRestore> prepare_history_restore(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity, const SnapshotHistoryRemote* history,
    const std::string& revision, const SourceMappings& mappings, std::int64_t now) {
  CORVANE_TRY(lifted(check_sync_preconditions(services, binding, identity)));
  const SnapshotFiles local =
      CORVANE_TRY(lifted(capture_local_projection(*services.ports, *services.sessions, identity)));
  SyncReviewBasis basis =
      CORVANE_TRY(lifted(prepare_review_context(services.git, binding, identity, local, now)));
  HistoryVersionSnapshot version = CORVANE_TRY(
      lifted(read_history_version_snapshot(services.git, basis, identity, history, revision)));

  // Failing to load the signed-in session ends the preparation here, before the version is
  // decoded. The account error is wrapped by hand because it needs the step error's account form.
  auto session = services.sessions->load_signed_in_session(identity);
  if (!session) {
    return std::unexpected(AccountSyncStepError(SnapshotSyncStepError::account(session.error())));
  }
  snapshot_format::AccountSnapshot target =
      CORVANE_TRY(lifted(snapshot_format::decode_snapshot(version.files)));
  PreparedSnapshotImport prepared =
      CORVANE_TRY(lifted(prepare_snapshot_import(*services.ports, std::move(target), mappings)));
  // The basis and the import each carry a digest of the local state. If they differ, the review
  // would describe another local state than the import was built on, so the caller has to start
  // again.
  if (prepared.preview.local_digest != basis.local_digest) return baseline_stale();
  // The record has to be made before the next statement, which moves both the basis and the
  // prepared import away.
  SnapshotSyncReview record = CORVANE_TRY(review_record_of(basis, identity, mappings, prepared));
  PreparedHistoryRestore out{std::move(prepared), std::move(record), std::move(basis),
                             std::move(version.lookup), std::move(version.files)};
  // The token itself is dropped. Computing it here makes a restore that cannot be digested fail
  // during preparation instead of at the preview.
  CORVANE_TRY(history_restore_token(out));
  return out;
}

// The token depends only on the review record and the lookup, so it can be computed again from the
// same prepared value and compared, without being stored.
ReviewResult<std::string> history_restore_token(const PreparedHistoryRestore& prepared) {
  auto token = sync_contracts::snapshot_history_restore_digest(prepared.record, prepared.lookup);
  if (!token) return std::unexpected(AccountSyncStepError(token.error()));
  return std::move(*token);
}

// Derives the preview from the prepared value alone, with no services involved. The check before
// applying calls it again to get the token it expects.
ReviewResult<SnapshotHistoryRestorePreview> build_history_restore(
    const PreparedHistoryRestore& prepared) {
  std::string token = CORVANE_TRY(history_restore_token(prepared));
  SnapshotRestoreImpact impact =
      CORVANE_TRY(lifted(build_import_preview_response(prepared.prepared)));
  return SnapshotHistoryRestorePreview{prepared.lookup.account_id, prepared.record.device_id,
                                       prepared.lookup.generation, std::move(impact.preview),
                                       std::move(token),           prepared.state.cloud.accepted,
                                       std::move(impact.sources),  prepared.lookup.version};
}

// The prepared restore is dropped on return, so applying needs a PreparedHistoryRestore obtained
// separately.
ReviewResult<SnapshotHistoryRestorePreview> preview_history_restore(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity, const SnapshotHistoryRemote* history,
    const std::string& revision, const SourceMappings& mappings, std::int64_t now) {
  const PreparedHistoryRestore prepared = CORVANE_TRY(
      prepare_history_restore(services, binding, identity, history, revision, mappings, now));
  return build_history_restore(prepared);
}

// Separates two refusals: confirmation_required when the request does not fit what was prepared,
// and baseline_stale when the local digest no longer matches. The apply runs it twice, before and
// after taking local protection.
ReviewResult<void> check_restore_request(AccountSyncServices& services,
                                         const PreparedHistoryRestore& prepared,
                                         const SyncCredential& identity,
                                         const std::string& revision,
                                         const SnapshotSyncReviewRequest& request) {
  if (revision != prepared.lookup.version.revision) return confirmation_required();
  const SnapshotHistoryRestorePreview preview = CORVANE_TRY(build_history_restore(prepared));
  // The token covers the record and the lookup, while the mappings, device and account are
  // compared directly. A token confirmed under one identity is therefore refused when another
  // device or account presents it.
  if (request.confirmation != preview.confirmation ||
      request.mappings != mappings_of(prepared.record) ||
      prepared.record.device_id != identity.device_id ||
      prepared.state.cloud.binding.account_id != identity.account_id) {
    return confirmation_required();
  }
  // The local state is captured afresh, since the digest in the prepared value only tells how
  // things stood at preparation.
  const SnapshotFiles local =
      CORVANE_TRY(lifted(capture_local_projection(*services.ports, *services.sessions, identity)));
  if (snapshot_format::snapshot_digest(local) != prepared.prepared.preview.local_digest) {
    return baseline_stale();
  }
  return check_stored_baseline(services, prepared.state.cloud.binding, prepared.state.previous);
}

// An error from the first check is returned as it is. Later errors go through failed, which adds
// how far the restore got.
ReviewResult<SnapshotApplyOutcome> apply_history_restore(
    AccountSyncServices& services, const PreparedHistoryRestore& prepared,
    const SyncCredential& identity, const SnapshotHistoryRemote* history,
    const std::string& revision, const SnapshotSyncReviewRequest& request, std::int64_t now,
    const BackupProgressObserver& progress) {
  CORVANE_TRY(check_restore_request(services, prepared, identity, revision, request));

  const SyncReviewBasis& basis = prepared.state;
  // The lambda below captures this by reference, so an error reports the progress at the moment of
  // failure, including what publishing records in it.
  SnapshotHistoryRestoreProgress reached;
  auto failed = [&](AccountSyncStepError error) {
    return std::unexpected(AccountSyncStepError::history_restore(reached, std::move(error)));
  };

  // The protection this side takes; a cloud version is made with the restore commit.
  const bool cloud_version =
      std::holds_alternative<SnapshotSyncProtectionChoice::CloudVersion>(request.protection.choice);
  // Filled only when no cloud version is chosen. The dereference further down sits in the matching
  // branch, so the two conditions must stay in step.
  std::optional<SnapshotAppliedProtection> applied;
  if (!cloud_version) {
    // Stays empty unless a local backup was requested.
    std::optional<std::filesystem::path> destination;
    if (const auto* backup =
            std::get_if<SnapshotSyncProtectionChoice::LocalBackup>(&request.protection.choice)) {
      auto resolved = resolve_backup_destination(backup->folder);
      if (!resolved) return failed(resolved.error());
      destination = std::move(*resolved);
    }
    auto kept = protect_local_state(*services.ports, *services.sessions, identity,
                                    basis.local_digest, destination, progress);
    if (!kept) return failed(kept.error());
    // Recorded before the second check, so that a refusal there still tells the caller which
    // protection was already taken.
    reached.protection = protection_receipt_of(*kept);
    applied = *kept ? SnapshotAppliedProtection{SnapshotAppliedProtection::LocalBackup{
                          (*kept)->destination, (*kept)->backup}}
                    : SnapshotAppliedProtection{SnapshotAppliedProtection::DirectOverwrite{}};
    // Taking the protection takes time, in which the local state or stored baseline may have
    // moved. The whole check is repeated before anything is committed.
    if (auto again = check_restore_request(services, prepared, identity, revision, request);
        !again) {
      return failed(again.error());
    }
  }

  const HistoryRestoreBase base{basis.cloud.accepted.revision, basis.local_revision,
                                basis.local_digest};
  auto committed = commit_history_restore_candidate(*services.git.git_store, base, prepared.lookup,
                                                    prepared.candidate_files, cloud_version, now);
  if (!committed) return failed(committed.error());
  HistoryRestoreCandidate candidate = std::move(*committed);

  // Built after the commit because a cloud version is named by the candidate's protected revision.
  const SnapshotPendingProtection pending =
      cloud_version ? SnapshotPendingProtection{SnapshotPendingProtection::CloudVersion{
                          candidate.protected_revision.value_or(std::string())}}
                    : SnapshotPendingProtection::from_protection_choice(*applied);
  sync_contracts::SnapshotReviewedSyncIntent intent;
  intent.mappings = prepared.record.source_mappings;
  intent.protection = pending;
  intent.selected = prepared.lookup;
  // The intent has to be on the candidate before publishing, which receives the candidate as a
  // whole.
  candidate.intent = std::move(intent);

  auto remote_history = required(history);
  if (!remote_history) return failed(remote_history.error());
  // The first star opens the result and the second the pointer, which required has shown to be
  // non-null.
  auto remote = publish_history_restore(services.git, basis, identity, **remote_history,
                                        prepared.lookup, candidate, reached);
  if (!remote) return failed(remote.error());

  // The local import starts only after publishing has succeeded, and it works from the remote
  // state that publishing returned.
  auto imported = apply_reviewed_import(
      *services.ports, *services.sessions, identity,
      SyncImportContext{prepared.prepared, prepared.candidate_files, *remote, basis.previous});
  if (!imported) return failed(imported.error());
  if (auto finished = finish_reviewed_sync(services.git, imported->remote); !finished) {
    return failed(finished.error());
  }
  return SnapshotApplyOutcome{
      std::move(imported->imported), imported->remote.accepted,
      sync_contracts::protection_receipt_from_pending(pending, imported->remote.accepted),
      prepared.prepared.preview.source_problems};
}

}  // namespace corvane::membership_sync
