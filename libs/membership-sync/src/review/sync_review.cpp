/*
 * Runs an account sync review from preparation to application. prepare_sync_review captures the
 * local state, observes the cloud and prepares the import; build_sync_review turns that into a
 * preview with a confirmation token; apply_sync_review accepts the request only with this same
 * token. Applying then protects the state about to be replaced, imports the cloud content and
 * finishes the pending sync, in that order. Once protection has been carried out, later failures
 * are reported together with its receipt, so the caller still learns where the replaced state was
 * kept.
 */
#include "corvane/membership_sync/review/sync_review.hpp"

#include <limits>
#include <utility>

#include "corvane/base/overloaded.hpp"
#include "corvane/base/try.hpp"
#include "corvane/membership_sync/preview/import_preview_response.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using sync_contracts::SnapshotAppliedProtection;
using sync_contracts::SnapshotPendingProtection;
using ImportKind = AccountImportError::Kind;

// Turns a failed session load into an account step error, so callers can pass it on like their
// other failures.
ReviewResult<std::unique_ptr<SignedInSession>> signed_in(const SignedInSessionSource& sessions,
                                                         const SyncCredential& identity) {
  auto session = sessions.load_signed_in_session(identity);
  if (!session) return std::unexpected(SnapshotSyncStepError::account(session.error()));
  return std::move(*session);
}

// Seconds since 1970 as the commits of the review are stamped.
std::int64_t review_commit_time(std::uint64_t now) {
  // The clock value is unsigned while commit times are signed. Values up to the largest signed
  // 64-bit number pass unchanged; larger ones become that number instead of turning negative in
  // the cast.
  constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now > latest ? latest : now);
}

std::map<std::string, fs::path> mapping_paths(const SourceMappings& mappings) {
  std::map<std::string, fs::path> paths;
  for (const auto& [key, mapping] : mappings) paths.emplace(key, mapping);
  return paths;
}

// The protection as the pending record keeps it.
SnapshotPendingProtection pending_protection_of(const LocalProtection& protection) {
  // An empty LocalProtection means that no backup was made, and is recorded as a direct overwrite.
  // Otherwise the record keeps both the destination and the backup.
  if (!protection) {
    return SnapshotPendingProtection::from_protection_choice(
        SnapshotAppliedProtection{SnapshotAppliedProtection::DirectOverwrite{}});
  }
  return SnapshotPendingProtection::from_protection_choice(SnapshotAppliedProtection{
      SnapshotAppliedProtection::LocalBackup{protection->destination, protection->backup}});
}

// The protection the user chose, carried out; the baseline the import then makes current.
struct CarriedProtection {
  SnapshotImportProtectionReceipt receipt;
  SnapshotSyncBaseline remote;
};

// Carries out one of three choices. A cloud version is published as a new cloud state, whose
// baseline is what the import makes current. A local backup or a direct overwrite leaves the cloud
// as it is, so the reviewed baseline itself is returned.
ReviewResult<CarriedProtection> protect_reviewed_state(AccountSyncServices& services,
                                                       const PreparedSyncReview& review,
                                                       const SyncCredential& identity,
                                                       const SnapshotSyncReviewRequest& request,
                                                       std::uint64_t now,
                                                       const BackupProgressObserver& progress) {
  const SyncReviewBasis& basis = review.state;
  if (std::holds_alternative<SnapshotSyncProtectionChoice::CloudVersion>(
          request.protection.choice)) {
    // The remote check needed before any change happens inside this call, and so does pinning the
    // pending record; the other choices do both below.
    CloudVersionPublication published = CORVANE_TRY(publish_cloud_version_protection(
        services.git, basis, identity, review_commit_time(now), review.mappings));
    SnapshotImportProtectionReceipt receipt{SnapshotImportProtectionReceipt::CloudVersion{
        published.protected_revision, published.baseline.accepted}};
    return CarriedProtection{std::move(receipt), std::move(published.baseline)};
  }

  // Comes before the backup, so a review that the cloud has overtaken is refused without touching
  // local files.
  CORVANE_TRY(confirm_remote_unchanged(services.git, basis, identity));
  std::optional<fs::path> destination;
  if (const auto* backup =
          std::get_if<SnapshotSyncProtectionChoice::LocalBackup>(&request.protection.choice)) {
    // Stays empty for a direct overwrite. protect_local_state is called either way and receives
    // the reviewed digest, which tells it which local state is meant.
    destination = CORVANE_TRY(resolve_backup_destination(backup->folder));
  }
  const LocalProtection protection = CORVANE_TRY(protect_local_state(
      *services.ports, *services.sessions, identity, basis.local_digest, destination, progress));
  SnapshotImportProtectionReceipt receipt = protection_receipt_of(protection);

  const SnapshotReviewedSyncIntent intent{mapping_paths(review.mappings),
                                          pending_protection_of(protection), std::nullopt};
  // Nothing is pushed on this path, so the accepted cloud revision serves as the candidate.
  // finish_reviewed_sync later compares that candidate with the accepted revision of the imported
  // baseline.
  if (auto pinned = pin_reviewed_pending_sync(services.git, basis, identity,
                                              basis.cloud.accepted.revision, intent);
      !pinned) {
    // The protection step has already run at this point, so the error carries its receipt.
    return std::unexpected(
        AccountSyncStepError::protected_by(std::move(receipt), std::move(pinned.error())));
  }
  return CarriedProtection{std::move(receipt), basis.cloud};
}

// A snapshot format failure, or a revision the repository would not hold, as the engine's error.
template <typename T, typename E>
ReviewResult<T> engine_result(std::expected<T, E> result) {
  if (!result) return std::unexpected(SnapshotSyncError(std::move(result).error()));
  return std::move(*result);
}

}  // namespace

ReviewResult<PreparedSyncReview> prepare_sync_review(AccountSyncServices& services,
                                                     const SnapshotSyncBinding& binding,
                                                     const SyncCredential& identity,
                                                     const SourceMappings& mappings,
                                                     std::uint64_t now,
                                                     const BackupProgressObserver& progress) {
  CORVANE_TRY(check_sync_preconditions(services, binding, identity));
  // This one capture is used for the basis and for the comparison below, which ties the whole
  // review to a single local state.
  const SnapshotFiles local =
      CORVANE_TRY(capture_local_projection(*services.ports, *services.sessions, identity));
  SyncReviewBasis state = CORVANE_TRY(
      prepare_review_context(services.git, binding, identity, local, review_commit_time(now)));

  // Held while the cloud snapshot is prepared for this device.
  const auto session = CORVANE_TRY(signed_in(*services.sessions, identity));
  sf::AccountSnapshot candidate =
      CORVANE_TRY(engine_result(sf::decode_snapshot(state.cloud_files)));
  PreparedSnapshotImport prepared = CORVANE_TRY(
      prepare_snapshot_import(*services.ports, std::move(candidate), mappings, progress));
  // The import preparation reports its own local digest. If it differs from the first capture, the
  // device state changed in between, and basis and preview would describe different states.
  if (sf::snapshot_digest(local) != prepared.preview.local_digest) {
    return std::unexpected(SnapshotSyncStepError::import(AccountImportError(ImportKind::Stale)));
  }
  auto import_confirmation = import_confirmation_digest(prepared.preview, prepared.resolutions);
  if (!import_confirmation) {
    return std::unexpected(
        SnapshotSyncError(sf::invalid_snapshot(import_confirmation.error()).error()));
  }
  // The record gathers what the user's confirmation covers: mappings, device, local revision,
  // previous baseline, cloud baseline and the import's own digest. The fields are copied out of
  // state, which is moved only afterwards.
  sync_contracts::SnapshotSyncReview record{
      mapping_paths(mappings),
      identity.device_id,
      CORVANE_TRY(engine_result(sync_contracts::GitRevision::parse(state.local_revision))),
      state.previous,
      state.cloud,
      std::move(*import_confirmation),
  };
  // The digest is thrown away here. Computing it once makes a record that cannot be digested fail
  // during preparation rather than when the preview is built.
  CORVANE_TRY(sync_contracts::snapshot_sync_review_digest(record));
  return PreparedSyncReview{std::move(prepared), std::move(record), std::move(state), mappings};
}

ReviewResult<SnapshotSyncReviewPreview> build_sync_review(const PreparedSyncReview& review) {
  // The token is derived from the record alone and stored nowhere, so building the preview again
  // from the same review gives the same token.
  std::string token = CORVANE_TRY(sync_contracts::snapshot_sync_review_digest(review.record));
  SnapshotRestoreImpact impact =
      CORVANE_TRY(engine_result(build_import_preview_response(review.prepared)));
  return SnapshotSyncReviewPreview{std::move(impact.preview), std::move(token),
                                   review.record.remote.accepted, std::move(impact.sources)};
}

ReviewResult<SnapshotApplyOutcome> apply_sync_review(AccountSyncServices& services,
                                                     PreparedSyncReview review,
                                                     const SyncCredential& identity,
                                                     const SnapshotSyncReviewRequest& request,
                                                     std::uint64_t now,
                                                     const BackupProgressObserver& progress) {
  // The expected token is recomputed from the review instead of being taken from the request. The
  // request must also repeat the mappings, and the identity must be the device and account the
  // review was made for; otherwise a new confirmation is required.
  const SnapshotSyncReviewPreview preview = CORVANE_TRY(build_sync_review(review));
  if (request.confirmation != preview.confirmation || request.mappings != review.mappings ||
      review.record.device_id != identity.device_id ||
      review.record.remote.binding.account_id != identity.account_id) {
    return confirmation_required();
  }

  const SnapshotFiles local =
      CORVANE_TRY(capture_local_projection(*services.ports, *services.sessions, identity));
  // The confirmation proves what the user saw, not that it still holds. The local digest and the
  // stored baseline are therefore checked again before anything is changed, and a difference in
  // either ends in a stale baseline error.
  if (sf::snapshot_digest(local) != review.prepared.preview.local_digest) return baseline_stale();
  const std::optional<SnapshotSyncBaseline> stored =
      CORVANE_TRY(services.baseline_store->load_scope_baseline(review.record.remote.binding));
  if (stored != review.record.previous) return baseline_stale();

  CarriedProtection protection =
      CORVANE_TRY(protect_reviewed_state(services, review, identity, request, now, progress));
  // Copies the receipt rather than moving it, since the successful outcome at the end needs it as
  // well.
  const auto protected_failure = [&protection](AccountSyncStepError error) {
    return std::unexpected(
        AccountSyncStepError::protected_by(protection.receipt, std::move(error)));
  };

  // Copied now because the prepared import is moved into the import context just below.
  std::vector<SourceRestoreProblem> source_problems = review.prepared.preview.source_problems;
  auto imported = apply_reviewed_import(
      *services.ports, *services.sessions, identity,
      SyncImportContext{std::move(review.prepared), std::move(review.state.cloud_files),
                        protection.remote, review.state.previous},
      progress);
  if (!imported) return protected_failure(std::move(imported.error()));
  // Runs after the import because it expects the new baseline to be stored. It gets the baseline
  // the import returned, not the one from the review.
  if (auto finished = finish_reviewed_sync(services.git, imported->remote); !finished) {
    return protected_failure(std::move(finished.error()));
  }
  return SnapshotApplyOutcome{std::move(imported->imported), imported->remote.accepted,
                              std::move(protection.receipt), std::move(source_problems)};
}

}  // namespace corvane::membership_sync
