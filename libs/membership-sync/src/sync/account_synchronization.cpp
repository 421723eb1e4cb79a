/*
 * Takes an account through a synchronization pass and repeats the pass when the local state moved
 * or an interrupted import has just been finished. A pending reviewed operation goes first, since
 * its candidate and its protection belong to a specific local state; without one, the ordinary
 * synchronization runs and its cloud snapshot is applied if it asks for that. After an import the
 * stored baseline leads, and the finalizing functions bring the git account head into line with
 * it.
 */
#include "corvane/membership_sync/sync/account_synchronization.hpp"

#include <limits>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/membership_sync/sync/synchronization_pass.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/sync_contracts/pending_protection.hpp"

namespace corvane::membership_sync {
namespace {

namespace sf = snapshot_format;

std::unexpected<AccountSyncError> baseline_failure(SnapshotBaselineError error) {
  return std::unexpected(AccountSyncError(error));
}

// Clamps instead of casting straight away: a value of 2^63 becomes 2^63 - 1 rather than a negative
// time.
std::int64_t commit_time(std::uint64_t now) {
  constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now > latest ? latest : now);
}

// The automatic application found the library changed since the pass read it (a setting saved
// meanwhile, say). It refused before taking anything in, so the pass can read the library again.
bool local_state_moved(const SnapshotSyncStepError& error) {
  const sync_contracts::AccountImportError* import = error.import_error();
  // A Stale error that carries a protection is excluded, so it reaches the caller with that
  // protection instead of starting another pass.
  return import != nullptr && import->kind() == sync_contracts::AccountImportError::Kind::Stale &&
         error.protection() == nullptr;
}

SourceMappings mappings_of(const sync_contracts::SnapshotReviewedSyncIntent& intent) {
  SourceMappings mappings;
  for (const auto& [key, location] : intent.mappings) mappings.emplace(key, location.string());
  return mappings;
}

}  // namespace

// The checks run from cheapest to the one with an effect: the binding must belong to the identity
// and the device must hold a signed-in session before save_sync_generation_port is asked to store
// anything.
std::expected<void, SnapshotSyncStepError> check_sync_preconditions(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity) {
  if (binding.account_id != identity.account_id) {
    return std::unexpected(SnapshotSyncStepError::baseline(SnapshotBaselineError::Invalid));
  }
  {
    // Only proves that the device is still signed in.
    auto session = services.sessions->load_signed_in_session(identity);
    if (!session) return std::unexpected(SnapshotSyncStepError::account(session.error()));
  }
  if (auto saved = services.baseline_store->save_sync_generation_port(binding); !saved) {
    return std::unexpected(SnapshotSyncStepError::baseline(saved.error()));
  }
  return {};
}

// Needs the new baseline to be stored already. The pending record is settled first, then the head
// follows the verified baseline; when both already agree nothing is advanced, so a repeated call
// does no harm.
SyncResult<void> finalize_account_sync(SnapshotSyncServices& services,
                                       const SnapshotSyncBinding& binding) {
  CORVANE_TRY(settle_pending_sync(services, binding));
  const SnapshotSyncBaseline stored = CORVANE_TRY(load_verified_baseline(services, binding));
  SnapshotGitStore& store = *services.git_store;
  const std::optional<std::string> head = CORVANE_TRY(store.read_account_head());
  // An absent head also compares unequal, and is then passed on as the expected old value.
  if (head != stored.accepted.revision) {
    CORVANE_TRY(store.advance_account_head(head, stored.accepted.revision));
  }
  return {};
}

// Closes a reviewed operation after its import. Without a pending record there is nothing left to
// do, which counts as success.
SyncResult<void> finalize_applied_import(SnapshotSyncServices& services,
                                         const SnapshotSyncBaseline& remote) {
  SnapshotGitStore& store = *services.git_store;
  const std::optional<SnapshotPendingSync> pending = CORVANE_TRY(store.read_pending_sync());
  if (!pending) return {};
  const std::optional<SnapshotSyncBaseline> stored =
      CORVANE_TRY(services.baseline_store->load_binding_baseline(pending->binding));
  // The head moves only if the stored baseline is the one this import produced; otherwise head and
  // pending record both stay as they are.
  if (stored != remote) return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Stale));
  const std::optional<std::string> head = CORVANE_TRY(store.read_account_head());
  if (head != pending->candidate.text()) {
    CORVANE_TRY(store.advance_account_head(head, pending->candidate.text()));
  }
  // Cleared last: if advancing the head fails, the record is still there for a later pass to
  // resume from.
  CORVANE_TRY(store.clear_pending_sync(*pending));
  return {};
}

// Imports the files of a reviewed operation that the cloud has already accepted. The saved
// protection is verified before anything is prepared, and the operation is finalized only after
// the import has succeeded.
AccountSyncResult<SyncOutcome> complete_pending_import(AccountSyncServices& services,
                                                       const SyncCredential& identity,
                                                       const SnapshotFiles& local_files,
                                                       const ReviewedApplication& application) {
  const SnapshotPendingSync& pending = application.pending;
  if (!pending.reviewed) return baseline_failure(SnapshotBaselineError::Invalid);
  SnapshotSyncPorts& ports = *services.ports;
  CORVANE_TRY(verify_saved_protection(ports, pending.reviewed->protection,
                                      application.local_revision_digest));

  // Declared outside the block so that it outlives the session, whose scope ends before
  // apply_reviewed_import is handed the sessions service.
  PreparedSnapshotImport prepared;
  {
    auto session = services.sessions->load_signed_in_session(identity);
    if (!session) return std::unexpected(SnapshotSyncStepError::account(session.error()));
    auto target = sf::decode_snapshot(application.files);
    if (!target) return std::unexpected(SnapshotSyncError(std::move(target).error()));
    prepared = CORVANE_TRY(
        prepare_snapshot_import(ports, std::move(*target), mappings_of(*pending.reviewed)));
  }
  // The protection was taken of the local state as it was; a later edit is not covered by it.
  if (sf::snapshot_digest(local_files) != prepared.preview.local_digest) {
    return baseline_failure(SnapshotBaselineError::Stale);
  }

  SyncImportOutcome imported =
      CORVANE_TRY(apply_reviewed_import(ports, *services.sessions, identity,
                                        SyncImportContext{std::move(prepared), application.files,
                                                          application.baseline, pending.previous}));
  CORVANE_TRY(finalize_applied_import(services.git, imported.remote));
  return SyncOutcome{SyncOutcome::Confirmed{std::move(imported.remote)}};
}

AccountSyncResult<SyncOutcome> synchronize_membership(AccountSyncServices& services,
                                                      const SnapshotSyncBinding& binding,
                                                      const SyncCredential& identity,
                                                      std::uint64_t now) {
  // Computed once, so follow-up passes use the same time as the first.
  const std::int64_t time = commit_time(now);
  // The loop has no condition of its own; the two continue statements below test the limit. With a
  // limit of 2, passes run with follow_ups at 0, 1 and 2, and the third must return.
  for (int follow_ups = 0;; ++follow_ups) {
    if (!binding.validate()) return baseline_failure(SnapshotBaselineError::Invalid);
    // Reported as Stale here, before check_sync_preconditions would answer the same mismatch with
    // Invalid.
    if (binding.account_id != identity.account_id) {
      return baseline_failure(SnapshotBaselineError::Stale);
    }
    CORVANE_TRY(check_sync_preconditions(services, binding, identity));
    // Captured anew in each pass, which is what lets a follow-up see the edit that made the
    // previous one fail.
    const SnapshotFiles local =
        CORVANE_TRY(capture_local_projection(*services.ports, *services.sessions, identity));

    ReviewedResumption resumption =
        CORVANE_TRY(resume_reviewed_sync(services.git, binding, identity, local, time));
    if (auto* finished = std::get_if<ReviewedResumption::Finished>(&resumption.value)) {
      return std::move(finished->outcome);
    }
    // When the resumption holds Nothing, neither branch is taken and the ordinary synchronization
    // below runs.
    if (auto* application = std::get_if<ReviewedApplication>(&resumption.value)) {
      if (!application->pending.reviewed) return baseline_failure(SnapshotBaselineError::Invalid);
      // Shown with the failure, so that the user learns where the protected copy is.
      const sync_contracts::SnapshotImportProtectionReceipt receipt =
          sync_contracts::protection_receipt_from_pending(application->pending.reviewed->protection,
                                                          application->baseline.accepted);
      auto completed = complete_pending_import(services, identity, local, *application);
      if (!completed) {
        return std::unexpected(
            AccountSyncError::protected_by(receipt, std::move(completed).error()));
      }
      // A rerun is asked for when the import had been interrupted after its baseline was stored,
      // so the cloud may have moved on since. Once the limit is reached, the completed import is
      // returned as the result.
      if (application->rerun && follow_ups < k_sync_follow_ups) continue;
      return std::move(*completed);
    }

    SyncOutcome outcome =
        CORVANE_TRY(run_synchronization(services.git, binding, identity, local, time));
    auto* apply = std::get_if<SyncOutcome::ApplyRequired>(&outcome.outcome);
    // Outcomes that need no import go straight back, and so does an import with no previous
    // baseline, which is left to the caller to decide on.
    if (apply == nullptr || !apply->previous) return outcome;
    // The digest the pass worked from goes along, so that a library changed since then can be told
    // apart and refused.
    auto imported = apply_cloud_snapshot(*services.ports, *services.sessions, identity,
                                         apply->expected_local_digest, std::move(apply->files),
                                         apply->previous, apply->cloud_baseline);
    if (!imported) {
      // What the user changed is merged with the cloud's state by a pass that reads it.
      if (local_state_moved(imported.error()) && follow_ups < k_sync_follow_ups) continue;
      return std::unexpected(AccountSyncError(std::move(imported).error()));
    }
    // Comes after the import, because finalizing reads the baseline back from the store and moves
    // the head to its accepted revision.
    CORVANE_TRY(finalize_account_sync(services.git, binding));
    return SyncOutcome{SyncOutcome::Confirmed{std::move(imported->remote)}};
  }
}

}  // namespace corvane::membership_sync
