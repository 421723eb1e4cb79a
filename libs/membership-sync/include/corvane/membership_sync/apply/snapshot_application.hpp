// The local side that synchronization, its review, conflict resolution and history restore
// share at their end: checking once more that the local state is the one the user reviewed
// (and backing it up when asked), importing a cloud snapshot together with the baseline it
// makes current, doing so without review when only the cloud moved, confirming that the
// service accepted exactly a pushed snapshot, and the parents of a resolution commit.
//
// Nothing is written before the optional local backup and the store's import, which commits
// the library and the new baseline in one transaction; a failure before it leaves the local
// state as it was, and a backup written stays where it is. The signed-in session is held for
// the whole of protect_local_state, apply_reviewed_import and apply_cloud_snapshot, the
// providers' reservation across the import. Each call runs on one blocking worker with the
// shared ports and keeps nothing; none retries.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/host_services/snapshot_git/snapshot_transport.hpp"
#include "corvane/lifecycle/imports/snapshot_import.hpp"
#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/membership_sync/ports/local_projection.hpp"

namespace corvane::membership_sync {

template <typename T>
using ApplyResult = std::expected<T, SnapshotSyncStepError>;

// What a cloud import is given: the prepared import of the cloud snapshot, that snapshot as
// files, the baseline the import makes current (`remote`) and the one it replaces.
struct SyncImportContext {
  PreparedSnapshotImport prepared;
  snapshot_format::SnapshotFiles candidate_files;
  sync_contracts::SnapshotSyncBaseline remote;
  std::optional<sync_contracts::SnapshotSyncBaseline> previous;
};

struct SyncImportOutcome {
  lifecycle::SnapshotImportOutcome imported;
  // The baseline as now recorded.
  sync_contracts::SnapshotSyncBaseline remote;

  friend bool operator==(const SyncImportOutcome&, const SyncImportOutcome&) = default;
};

// While the session is held: the local projection must still have `expected_local_digest`
// ("snapshot_import_stale"), then the optional backup of it is written.
ApplyResult<LocalProtection> protect_local_state(
    SnapshotSyncPorts& ports, const SignedInSessionSource& sessions,
    const host_services::SyncCredential& identity, std::string_view expected_local_digest,
    const std::optional<std::filesystem::path>& backup_destination,
    const BackupProgressObserver& progress = {});

// The import through the eighth port ("state_failed" without it), after the local projection
// was found unchanged since the preview and the providers of both sides were reserved. With a
// backup destination the local state is backed up first, and a failed import carries its
// receipt.
ApplyResult<SyncImportOutcome> apply_prepared_sync_import(
    SnapshotSyncPorts& ports, SyncImportContext context,
    const std::optional<std::filesystem::path>& backup_destination,
    const BackupProgressObserver& progress = {});

// The same for a reviewed import, once the signed-in account is the remote binding's
// ("snapshot_baseline_stale" otherwise).
ApplyResult<SyncImportOutcome> apply_reviewed_import(SnapshotSyncPorts& ports,
                                                     const SignedInSessionSource& sessions,
                                                     const host_services::SyncCredential& identity,
                                                     SyncImportContext context,
                                                     const BackupProgressObserver& progress = {});

// The cloud state imported without review: only on a device that has a baseline
// ("snapshot_baseline_stale" for none, or for another signed-in account), for a remote record
// that is valid and names the candidate's digest ("snapshot_baseline_invalid"), and while the
// local projection still has `expected_local_digest` ("snapshot_import_stale").
ApplyResult<SyncImportOutcome> apply_cloud_snapshot(
    SnapshotSyncPorts& ports, const SignedInSessionSource& sessions,
    const host_services::SyncCredential& identity, std::string_view expected_local_digest,
    snapshot_format::SnapshotFiles candidate_files,
    const std::optional<sync_contracts::SnapshotSyncBaseline>& previous,
    const sync_contracts::SnapshotSyncBaseline& remote,
    const BackupProgressObserver& progress = {});

// The cloud head after a push, read only: it must be the binding's account and generation
// ("snapshot_remote_binding_mismatch"), and accepted ("snapshot_publication_pending") at
// `expected_revision` ("snapshot_accepted_revision_changed") with the candidate's digest
// ("snapshot_acceptance_content_mismatch"). `access` must be the binding's account with a
// canonical token ("snapshot_remote_binding_mismatch", "account_credentials_invalid").
SyncResult<host_services::SnapshotCloudState> verify_cloud_publication(
    host_services::SnapshotRemoteProbe& probe, const sync_contracts::SnapshotSyncBinding& binding,
    const host_services::SyncCredential& access, const std::string& expected_revision,
    const snapshot_format::SnapshotFiles& candidate_files);

// The local revision, then the remote one when it is another.
std::vector<std::string> resolution_commit_parents(const std::string& local_revision,
                                                   const std::string& remote_revision);

}  // namespace corvane::membership_sync
