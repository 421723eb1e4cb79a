// What every account operation that talks to the snapshot repository obtains before the sync
// engine runs, in this order: a runtime lease, the account service, this device's sync access,
// a fresh session, the configuration with its trust root, the system Git, the sync service
// client, the account's repository (provisioned, or checked against one history version first),
// its binding with the generation recorded, the repositories of the account's earlier
// generations, the binding's local repository (its lock file taken without waiting) with the
// network remote over it, and the engine's service set.
//
// The frame releases what it holds in the reverse order, the lease last, and the access token
// is wiped with it; then the heaps' free pages go back to the system, since an operation on the
// whole library leaves most of what it held free among blocks still in use. A frame belongs to
// the one call that opened it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "corvane/bootstrap/account/account_service_assembly.hpp"
#include "corvane/bootstrap/runtime/runtime_leases.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/host_services/account/session_operations.hpp"
#include "corvane/host_services/account/sync_service_client.hpp"
#include "corvane/host_services/snapshot_git/local_snapshot_repository.hpp"
#include "corvane/host_services/snapshot_git/snapshot_transport.hpp"
#include "corvane/membership_sync/ports/local_projection.hpp"
#include "corvane/membership_sync/services/sync_baseline_store.hpp"
#include "corvane/membership_sync/services/sync_services.hpp"
#include "corvane/platform/process/allocator.hpp"
#include "corvane/sync_contracts/git_revision.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::bootstrap {

class DesktopRuntime;

inline constexpr std::string_view k_git_required = "git_required";
inline constexpr std::string_view k_git_required_message =
    "Git is required for account synchronization.";

struct AccountSyncFrame {
  // Goes last, once the engine's snapshots and the repository handle's reads are freed.
  platform::FreeHeapPagesRelease release_free_pages;
  // Declared in the order of making, so released the other way round.
  RuntimeLease lease;
  SharedAccountService service;
  host_services::FreshSession session;
  AccountServiceConfiguration configuration;
  std::optional<std::string> trust_certificate;
  std::string git_program;
  std::shared_ptr<host_services::SyncServiceClient> client;
  sync_contracts::SnapshotSyncBinding binding;
  std::shared_ptr<membership_sync::SyncBaselineStore> baselines;
  // The account service as the engine confirms the signed-in session through it.
  std::shared_ptr<const membership_sync::SignedInSessionSource> sessions;
  membership_sync::SnapshotSyncServices services;
  // Seconds since 1970, 0 while the clock stands before it.
  std::uint64_t now = 0;

  host_services::SyncCredential credential() const {
    return {session.account_id, session.device_id, session.access_token};
  }
};

// The frame of one operation; `revision` names the history version whose generation the
// repository must still have. Failures are the lease's error unchanged, "git_required", and the
// account, remote, baseline, repository and transfer errors as account-sync errors.
std::expected<AccountSyncFrame, ServiceError> open_account_sync_frame(
    const DesktopRuntime& runtime, const std::optional<sync_contracts::GitRevision>& revision);

// The account's repository as the service provisions it; with a history lookup first when
// `revision` is given, whose answer must be the account's and the revision's, and of the
// provisioned generation ("snapshot_remote_generation_changed").
std::expected<host_services::SnapshotRepositoryAccess, host_services::SnapshotRemoteError>
sync_repository_access(const host_services::SyncServiceClient& client,
                       const host_services::FreshSession& session,
                       const std::optional<sync_contracts::GitRevision>& revision);

// Account-sync errors as the runtime reports them.
ServiceError account_sync_failure(host_services::AccountError error);
ServiceError account_sync_failure(host_services::SnapshotRemoteError error);
ServiceError account_sync_failure(sync_contracts::SnapshotBaselineError error);
ServiceError account_sync_failure(sync_contracts::SnapshotGitError error);
ServiceError account_sync_failure(sync_contracts::SnapshotGitTransferError error);

}  // namespace corvane::bootstrap
