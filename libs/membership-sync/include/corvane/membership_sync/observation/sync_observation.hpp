// One consistent look at the three states a synchronization works with, taken before anything is
// decided: the local state (committed to the account branch), the last state device and cloud
// agreed on (the newest baseline of the binding's scope), and the cloud (its Git branch "main"
// and the head the service accepted). And the base of a three-way merge kept by the repository
// of an earlier generation of the same account binding.
//
// The observation checks the binding and the signed-in device's credential first, then the
// local snapshot, and only then touches anything. What it leaves behind: the generation recorded
// in the baseline store, a commit of the local files on `refs/heads/account` (none when the head
// already holds them), and the cloud branch fetched into the local repository. Nothing is
// retried. Blocks its thread; one call on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/host_services/snapshot_git/snapshot_transport.hpp"
#include "corvane/membership_sync/services/sync_services.hpp"
#include "corvane/membership_sync/sync_errors.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::membership_sync {

using host_services::SnapshotRemoteAccess;
using host_services::SyncCredential;
using snapshot_format::SnapshotFiles;
using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotPendingSync;

template <typename T>
using SyncResult = std::expected<T, SnapshotSyncError>;

struct SyncContext {
  // The repository the cloud is observed with: {accountId, gitUri, "main", generation}.
  SnapshotRemoteAccess access;
  // The account-branch revision that holds exactly the local files.
  std::string local_revision;
  // The newest stored baseline of the binding's scope: valid, of the same account, service
  // origin and Git URI, and of no later generation.
  std::optional<SnapshotSyncBaseline> baseline;
  SnapshotSyncBinding binding;
  SyncCredential credential;
  // The local files the observation was given, which outlive the context.
  const SnapshotFiles* local_files = nullptr;
  // Seconds since 1970: the time of every commit the operation writes.
  std::int64_t now = 0;
  // Where the cloud's branch "main" points, fetched locally; none when it does not exist.
  std::optional<std::string> git_head;
  // The head the service accepted, with its snapshot digest; none when it holds none.
  std::optional<SnapshotAcceptance> cloud_head;
};

// The name the observation's own description gives the same record.
using ObservedSyncState = SyncContext;

// The observation, in this order: the binding's rules ("snapshot_baseline_invalid"), the
// credential (the binding's account, an access token that is the canonical text of 32 bytes;
// else "account_credentials_invalid"), the local files as a valid snapshot (their format error),
// the generation recorded, the scope's newest baseline loaded and checked, the local commit,
// the Git remote's head, the probe's cloud state, which must name the binding's account and
// generation ("snapshot_remote_binding_mismatch").
SyncResult<SyncContext> observe_sync_state(SnapshotSyncServices& services,
                                           const SnapshotSyncBinding& binding,
                                           const SyncCredential& credential,
                                           const SnapshotFiles& local_files, std::int64_t now);
// The context refers to the local files, which must outlive it.
SyncResult<SyncContext> observe_sync_state(SnapshotSyncServices&, const SnapshotSyncBinding&,
                                           const SyncCredential&, SnapshotFiles&&,
                                           std::int64_t) = delete;
// The same, with the local files' Git ids already worked out (`local_plan` of the local files).
SyncResult<SyncContext> observe_sync_state(SnapshotSyncServices& services,
                                           const SnapshotSyncBinding& binding,
                                           const SyncCredential& credential,
                                           const host_services::SnapshotTreePlan& local_plan,
                                           std::int64_t now);

// The name the synchronization pass gives the observation.
inline SyncResult<SyncContext> prepare_sync_context(SnapshotSyncServices& services,
                                                    const SnapshotSyncBinding& binding,
                                                    const SyncCredential& credential,
                                                    const SnapshotFiles& local_files,
                                                    std::int64_t now) {
  return observe_sync_state(services, binding, credential, local_files, now);
}
SyncResult<SyncContext> prepare_sync_context(SnapshotSyncServices&, const SnapshotSyncBinding&,
                                             const SyncCredential&, SnapshotFiles&&,
                                             std::int64_t) = delete;
inline SyncResult<SyncContext> prepare_sync_context(
    SnapshotSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& credential, const host_services::SnapshotTreePlan& local_plan,
    std::int64_t now) {
  return observe_sync_state(services, binding, credential, local_plan, now);
}

// The merge base kept by the registered repositories of earlier generations: the local files
// of an automatic synchronization of this device that the cloud accepted (looked up in the
// history service), else the baseline's accepted snapshot when its repository is registered;
// none when neither is there. Every registered store must be of the same account, service
// origin and Git URI and of an earlier generation ("snapshot_baseline_invalid").
SyncResult<std::optional<SnapshotFiles>> read_earlier_generation_base(
    SnapshotSyncServices& services, const SyncContext& context);

// The name the merge-base step gives the same search.
inline SyncResult<std::optional<SnapshotFiles>> merge_base_across_generations(
    SnapshotSyncServices& services, const SyncContext& context) {
  return read_earlier_generation_base(services, context);
}

}  // namespace corvane::membership_sync
