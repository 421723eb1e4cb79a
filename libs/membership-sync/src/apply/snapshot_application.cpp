/*
 * Replaces local state with a candidate snapshot, either a reviewed import or the cloud's accepted
 * state, and confirms that a pushed candidate was accepted. Both import paths load the signed-in
 * session, compare its account with the baseline's, and end in apply_prepared_sync_import, which
 * reserves sources, exports a backup if asked and runs the importer. Local state is encoded and
 * digested again just before that work, so a change since the preview ends as Stale instead of
 * being overwritten. Local steps report SnapshotSyncStepError, while the cloud check reports
 * through SyncResult.
 */
#include "corvane/membership_sync/apply/snapshot_application.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace {

namespace fs = std::filesystem;
namespace sf = snapshot_format;
using ImportKind = sync_contracts::AccountImportError::Kind;
using sync_contracts::AccountImportError;
using sync_contracts::SnapshotBaselineError;

std::unexpected<SnapshotSyncStepError> apply_import_refused(ImportKind kind) {
  return std::unexpected(SnapshotSyncStepError::import(AccountImportError(kind)));
}

std::unexpected<SnapshotSyncStepError> apply_baseline_refused(SnapshotBaselineError error) {
  return std::unexpected(SnapshotSyncStepError::baseline(error));
}

// Format failures travel inside an import error, so callers meet them under the Import kind.
std::unexpected<SnapshotSyncStepError> apply_snapshot_invalid(sf::SnapshotFormatError error) {
  return std::unexpected(
      SnapshotSyncStepError::import(AccountImportError::format(std::move(error))));
}

ApplyResult<std::unique_ptr<SignedInSession>> signed_in_session(
    const SignedInSessionSource& sessions, const host_services::SyncCredential& identity) {
  auto session = sessions.load_signed_in_session(identity);
  if (!session) return std::unexpected(SnapshotSyncStepError::account(session.error()));
  return std::move(*session);
}

// Returns the same files whose digest was compared, so a caller decodes or backs up exactly what
// passed the check and does not read local state a second time.
ApplyResult<sf::SnapshotFiles> unchanged_local_files(SnapshotSyncPorts& ports,
                                                     std::string_view expected_digest) {
  auto local = encode_local_projection(ports);
  if (!local) return std::unexpected(SnapshotSyncStepError::capture(std::move(local).error()));
  if (sf::snapshot_digest(*local) != expected_digest)
    return apply_import_refused(ImportKind::Stale);
  return std::move(*local);
}

}  // namespace

ApplyResult<LocalProtection> protect_local_state(SnapshotSyncPorts& ports,
                                                 const SignedInSessionSource& sessions,
                                                 const host_services::SyncCredential& identity,
                                                 std::string_view expected_local_digest,
                                                 const std::optional<fs::path>& backup_destination,
                                                 const BackupProgressObserver& progress) {
  // The session is not used again, but the local keeps it alive until the function returns; a
  // failed load ends the call before local state is read.
  const auto session = CORVANE_TRY(signed_in_session(sessions, identity));
  const sf::SnapshotFiles local = CORVANE_TRY(unchanged_local_files(ports, expected_local_digest));
  const auto agents = ports.agent_set_factory->open_agent_set();
  return export_local_backup(ports, backup_destination, local, *agents, progress);
}

// Checks neither session nor account, so callers must do both first, as the two functions below
// do. The context is consumed: its request, previous baseline and files are moved into the import.
ApplyResult<SyncImportOutcome> apply_prepared_sync_import(
    SnapshotSyncPorts& ports, SyncImportContext context,
    const std::optional<fs::path>& backup_destination, const BackupProgressObserver& progress) {
  if (!ports.sync_importer) return apply_import_refused(ImportKind::StateFailed);
  sf::SnapshotFiles local =
      CORVANE_TRY(unchanged_local_files(ports, context.prepared.preview.local_digest));
  // The files are needed again only for a backup; otherwise their bytes move into the model.
  auto decoded =
      backup_destination ? sf::decode_snapshot(local) : sf::decode_snapshot(std::move(local));
  if (!decoded) return apply_snapshot_invalid(std::move(decoded).error());

  // The ids are worked out from the current and the target state together; the set holds an id
  // once even if both use it.
  const std::set<std::string> provider_ids =
      CORVANE_TRY(collect_import_provider_ids(*decoded, context.prepared.target));
  // Stays in scope to the end of the function, so the reservation object spans both the backup and
  // the import.
  auto reservation = ports.source_operations->reserve_source_operations(provider_ids);
  if (!reservation) return apply_import_refused(ImportKind::SourceOperationsUnavailable);

  const auto agents = ports.agent_set_factory->open_agent_set();
  // Must come before the import: a failed backup returns here with local state not yet replaced.
  const LocalProtection protection =
      CORVANE_TRY(export_local_backup(ports, backup_destination, local, *agents, progress));
  // Neither is read again, so their contents are dropped before the importer works on the
  // candidate files.
  local.clear();
  decoded->skills.clear();

  lifecycle::SyncImportRequest request;
  request.request = take_account_import_request(context.prepared);
  // Copied rather than moved, because the outcome returned at the end still needs the baseline.
  request.baseline = context.remote;
  request.previous_baseline = std::move(context.previous);
  request.files = std::move(context.candidate_files);
  if (progress) progress(BackupProgress{BackupStep::import, 0, 0});
  auto imported = ports.sync_importer->import_synchronized_snapshot(
      request, *ports.source_exporter, *agents, import_progress_of(progress));
  if (!imported) {
    // A failed import still reports the backup already made; without one the receipt stays empty.
    std::optional<sync_contracts::SnapshotImportProtectionReceipt> receipt;
    if (protection) receipt = protection_receipt_of(protection);
    return std::unexpected(SnapshotSyncStepError::import(std::move(imported).error(), receipt));
  }
  return SyncImportOutcome{std::move(*imported), std::move(context.remote)};
}

ApplyResult<SyncImportOutcome> apply_reviewed_import(SnapshotSyncPorts& ports,
                                                     const SignedInSessionSource& sessions,
                                                     const host_services::SyncCredential& identity,
                                                     SyncImportContext context,
                                                     const BackupProgressObserver& progress) {
  const auto session = CORVANE_TRY(signed_in_session(sessions, identity));
  // The session may have changed accounts since the review; a baseline of another account must not
  // be imported under this identity.
  if (identity.account_id != context.remote.binding.account_id) {
    return apply_baseline_refused(SnapshotBaselineError::Stale);
  }
  return apply_prepared_sync_import(ports, std::move(context), std::nullopt, progress);
}

ApplyResult<SyncImportOutcome> apply_cloud_snapshot(
    SnapshotSyncPorts& ports, const SignedInSessionSource& sessions,
    const host_services::SyncCredential& identity, std::string_view expected_local_digest,
    sf::SnapshotFiles candidate_files,
    const std::optional<sync_contracts::SnapshotSyncBaseline>& previous,
    const sync_contracts::SnapshotSyncBaseline& remote, const BackupProgressObserver& progress) {
  const auto session = CORVANE_TRY(signed_in_session(sessions, identity));
  if (identity.account_id != remote.binding.account_id) {
    return apply_baseline_refused(SnapshotBaselineError::Stale);
  }
  // Only a device that synchronized before takes the cloud's state without being asked.
  if (!previous) return apply_baseline_refused(SnapshotBaselineError::Stale);
  if (auto valid = remote.validate(); !valid) return apply_baseline_refused(valid.error());
  // The baseline goes into the import as the description of these files, so they must hash to the
  // digest it names.
  if (sf::snapshot_digest(candidate_files) != remote.accepted.snapshot_digest) {
    return apply_baseline_refused(SnapshotBaselineError::Invalid);
  }
  // Decodes from a copy, since the encoded files are still handed to the import below.
  auto target = sf::decode_snapshot(candidate_files);
  if (!target) return apply_snapshot_invalid(std::move(target).error());
  PreparedSnapshotImport prepared =
      CORVANE_TRY(prepare_snapshot_import(ports, std::move(*target), {}, progress));
  // Closes the gap between the caller's reading and the preparation. If the caller saw digest D1
  // and an edit made it D2 before the preparation, the call stops here; an edit after the
  // preparation is caught when apply_prepared_sync_import compares a new digest with D1.
  if (prepared.preview.local_digest != expected_local_digest) {
    return apply_import_refused(ImportKind::Stale);
  }
  return apply_prepared_sync_import(
      ports, SyncImportContext{std::move(prepared), std::move(candidate_files), remote, previous},
      std::nullopt, progress);
}

SyncResult<host_services::SnapshotCloudState> verify_cloud_publication(
    host_services::SnapshotRemoteProbe& probe, const sync_contracts::SnapshotSyncBinding& binding,
    const host_services::SyncCredential& access, const std::string& expected_revision,
    const sf::SnapshotFiles& candidate_files) {
  // Here access is the credential, while repository says where to look: the binding's account,
  // address and generation, on the main branch.
  const SnapshotRemoteAccess repository{binding.account_id, binding.git_uri,
                                        std::string(sync_contracts::k_main_branch),
                                        binding.generation};
  SnapshotAcceptance accepted = CORVANE_TRY(
      confirm_cloud_acceptance(probe, repository, access, expected_revision, candidate_files));
  // Accepted only when the observed head named exactly this account and generation.
  return host_services::SnapshotCloudState{binding.account_id, std::move(accepted),
                                           binding.generation};
}

// The local revision comes first, so Git's first-parent history follows the local side. Revisions
// a and b give the parents a, b; when both are a, the result is a alone, which avoids a duplicate
// parent.
std::vector<std::string> resolution_commit_parents(const std::string& local_revision,
                                                   const std::string& remote_revision) {
  std::vector<std::string> parents{local_revision};
  if (remote_revision != local_revision) parents.push_back(remote_revision);
  return parents;
}

}  // namespace corvane::membership_sync
