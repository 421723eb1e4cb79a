/*
 * Gathers everything one account synchronisation needs into an AccountSyncFrame. Opening a frame
 * takes a runtime lease, checks that the device may sync, refreshes the session, provisions the
 * account's repository, and then opens the local repositories and the network remote. The order
 * matters, since each stage uses what the earlier ones put into the frame. The first failure ends
 * the opening, and the account_sync_failure overloads turn the errors of the different layers into
 * one ServiceError.
 */
#include "corvane/bootstrap/account/account_sync_frame.hpp"

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/host_services/snapshot_git/network_remote.hpp"
#include "corvane/host_services/snapshot_git/snapshot_format_checks.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/sync_contracts/history.hpp"

namespace corvane::bootstrap {
namespace {

namespace hs = host_services;
using hs::AccountError;
using hs::SnapshotRemoteError;
using membership_sync::SnapshotSyncError;
using sync_contracts::SnapshotSyncBinding;

ServiceError engine_failure(SnapshotSyncError error) {
  return ServiceError::from_account_sync_error(AccountSyncError(std::move(error)));
}

// Only a binding mismatch keeps its meaning; any other fault in a history answer is reported as an
// invalid response.
SnapshotRemoteError remote_error_of(sync_contracts::HistoryAnswerError error) {
  return SnapshotRemoteError(error == sync_contracts::HistoryAnswerError::BindingMismatch
                                 ? SnapshotRemoteError::Kind::BindingMismatch
                                 : SnapshotRemoteError::Kind::ResponseInvalid);
}

// Fails unless this device may sync now.
std::expected<void, ServiceError> require_sync_access(const hs::AccountService& service) {
  auto access = hs::check_sync_access(service);
  if (!access) return std::unexpected(account_sync_failure(access.error()));
  switch (access->state) {
    case hs::SyncAccessState::ready:
      return {};
    case hs::SyncAccessState::membership_required:
      return std::unexpected(account_sync_failure(AccountError::ActiveMembershipRequired));
    case hs::SyncAccessState::device_limit:
      return std::unexpected(account_sync_failure(AccountError::MembershipDeviceLimit));
    case hs::SyncAccessState::not_enabled:
      // Leaves the switch for the DeviceSyncRequired answer below, which also covers a state
      // outside the listed cases.
      break;
  }
  return std::unexpected(account_sync_failure(AccountError::DeviceSyncRequired));
}

// The repositories of the generations the account had since the scope's newest baseline, each
// with its binding. The generation is recorded only while the session that provisioned it is
// still the signed-in one.
std::expected<std::vector<membership_sync::RegisteredStore>, ServiceError> earlier_generations(
    const DesktopRuntime& runtime, const AccountSyncFrame& frame) {
  std::vector<SnapshotSyncBinding> observed;
  {
    // held lives to the end of this block and so spans both the save and the load. It is gone
    // before the repositories are opened, which needs only the copied-out list.
    auto held = hs::load_signed_in_session(*frame.service, frame.session);
    if (!held) return std::unexpected(account_sync_failure(held.error()));
    // The current binding is recorded before the observations are read, so the list comes from a
    // store that already knows this generation.
    auto saved = frame.baselines->save_sync_generation_port(frame.binding);
    if (!saved) return std::unexpected(account_sync_failure(saved.error()));
    auto loaded = frame.baselines->load_sync_observation(frame.binding);
    if (!loaded) return std::unexpected(account_sync_failure(loaded.error()));
    observed = std::move(*loaded);
  }
  const auto& members = runtime.members();
  std::vector<membership_sync::RegisteredStore> stores;
  // One repository that cannot be opened fails the whole call; a partial list is never returned.
  for (const SnapshotSyncBinding& binding : observed) {
    auto repository =
        hs::open_account_sync_repository(frame.git_program, *members.process_host,
                                         members.store_root, binding, hs::snapshot_format_checks());
    if (!repository) return std::unexpected(account_sync_failure(repository.error()));
    stores.push_back({binding, std::move(*repository)});
  }
  return stores;
}

}  // namespace

// An account error has no direct way into the engine's error type, so it is first wrapped as a
// remote error and then takes the same path as the other remote failures.
ServiceError account_sync_failure(AccountError error) {
  return engine_failure(SnapshotRemoteError::account(error));
}
ServiceError account_sync_failure(SnapshotRemoteError error) {
  return engine_failure(std::move(error));
}
// A baseline error goes straight into AccountSyncError, without passing through SnapshotSyncError
// as the other overloads do.
ServiceError account_sync_failure(sync_contracts::SnapshotBaselineError error) {
  return ServiceError::from_account_sync_error(AccountSyncError(error));
}
ServiceError account_sync_failure(sync_contracts::SnapshotGitError error) {
  return engine_failure(std::move(error));
}
ServiceError account_sync_failure(sync_contracts::SnapshotGitTransferError error) {
  return engine_failure(std::move(error));
}

// Provisions the repository and, when a revision is asked for, makes sure that revision belongs to
// the generation just provisioned. If the lookup answers generation 4 and provisioning answers 5,
// the result is GenerationChanged; with 4 and 4 the access is returned. Without a revision there
// is no lookup and nothing to compare.
std::expected<hs::SnapshotRepositoryAccess, SnapshotRemoteError> sync_repository_access(
    const hs::SyncServiceClient& client, const hs::FreshSession& session,
    const std::optional<sync_contracts::GitRevision>& revision) {
  std::optional<std::uint64_t> looked_up_generation;
  if (revision) {
    const auto lookup = CORVANE_TRY(client.lookup_history_version(
        session.account_id, session.access_token.view(), revision->text()));
    // The answer is checked against the account and revision that were asked for before its
    // generation is used.
    auto verified = sync_contracts::verify_history_version_response(lookup, session.account_id,
                                                                    revision->text());
    if (!verified) return std::unexpected(remote_error_of(verified.error()));
    looked_up_generation = lookup.generation;
  }
  auto access =
      CORVANE_TRY(client.provision_repository(session.account_id, session.access_token.view()));
  if (looked_up_generation && *looked_up_generation != access.generation) {
    return std::unexpected(SnapshotRemoteError(SnapshotRemoteError::Kind::GenerationChanged));
  }
  return access;
}

std::expected<AccountSyncFrame, ServiceError> open_account_sync_frame(
    const DesktopRuntime& runtime, const std::optional<sync_contracts::GitRevision>& revision) {
  const auto& members = runtime.members();
  // Taken first and held in a local until the frame owns it, so work below runs under the lease
  // and each early return gives it back.
  auto lease = CORVANE_TRY(acquire_runtime_lease(members.leases));
  auto service = runtime.account_service();
  if (!service) return std::unexpected(account_sync_failure(service.error()));
  // Access is settled before the session is refreshed, so a device without membership or a free
  // place gets that error without going further.
  CORVANE_TRY(require_sync_access(**service));
  auto session = hs::ensure_fresh_session(**service);
  if (!session) return std::unexpected(account_sync_failure(session.error()));
  auto configuration = runtime.account_service_configuration();
  if (!configuration) return std::unexpected(account_sync_failure(configuration.error()));
  auto certificate = load_trust_certificate(*configuration);
  if (!certificate) return std::unexpected(account_sync_failure(certificate.error()));
  // What went wrong with Git is the Git page's to tell; here it is only missing.
  auto git = members.git_locator ? members.git_locator->current()
                                 : agent_detection::GitResult(std::unexpected(base::Error{}));
  if (!git) {
    return std::unexpected(
        ServiceError::coded(std::string(k_git_required), std::string(k_git_required_message)));
  }
  // This view borrows from the local certificate and serves only the client made here; the string
  // itself moves into the frame afterwards.
  std::optional<std::string_view> trusted;
  if (*certificate) trusted = **certificate;
  auto client = hs::new_sync_service_client(configuration->service_origin,
                                            configuration->sync_origin, trusted);
  if (!client) return std::unexpected(account_sync_failure(client.error()));

  // The values are matched to the fields by position, so this list must follow the order in which
  // AccountSyncFrame declares them. The sessions, binding, baselines, services and now are only
  // placeholders at this point and are assigned further down.
  AccountSyncFrame frame{{},
                         std::move(lease),
                         std::move(*service),
                         std::move(*session),
                         std::move(*configuration),
                         std::move(*certificate),
                         std::move(git->path),
                         std::move(*client),
                         {},
                         nullptr,
                         nullptr,
                         {},
                         0};
  // Uses frame.service, because the local service was moved from when the frame was built.
  frame.sessions = std::make_shared<const membership_sync::AccountSignedInSessions>(frame.service);
  auto access = sync_repository_access(*frame.client, frame.session, revision);
  if (!access) return std::unexpected(account_sync_failure(access.error()));
  const sync_contracts::ProvisionedRepository provisioned{access->account_id, access->git_uri,
                                                          access->branch, access->generation};
  // The binding ties the service origin to the account, address, branch and generation just
  // provisioned. The repository and the baseline calls below are keyed by it.
  auto binding =
      SnapshotSyncBinding::from_provisioned(frame.configuration.service_origin, provisioned);
  if (!binding) return std::unexpected(account_sync_failure(binding.error()));
  frame.binding = std::move(*binding);
  frame.baselines = std::make_shared<membership_sync::StateStoreSyncBaselines>(*members.store);
  // Needs frame.binding and frame.baselines, so it cannot move above the two assignments before
  // it.
  auto earlier = CORVANE_TRY(earlier_generations(runtime, frame));

  auto repository =
      hs::open_account_sync_repository(frame.git_program, *members.process_host, members.store_root,
                                       frame.binding, hs::snapshot_format_checks());
  if (!repository) return std::unexpected(account_sync_failure(repository.error()));
  // A fresh view into the frame's own certificate. The earlier view must not be reused, as the
  // string it pointed into has been moved.
  std::optional<std::string_view> remote_trust;
  if (frame.trust_certificate) remote_trust = *frame.trust_certificate;
  auto remote = hs::open_network_remote(*repository, frame.configuration.sync_origin,
                                        frame.session.account_id, remote_trust);
  if (!remote) return std::unexpected(account_sync_failure(remote.error()));

  membership_sync::SnapshotSyncServices services;
  services.git_store = *repository;
  services.transport = *remote;
  services.remote_probe = std::make_shared<hs::NetworkRemoteProbe>(*remote, frame.client);
  services.baseline_store = frame.baselines;
  services.text_merger =
      std::make_shared<const hs::GitTextMerger>(frame.git_program, *members.process_host);
  // The helper takes the bundle by move and hands back the extended one, as does the one in the
  // loop below. The result must be assigned back each time, or the services set so far are lost.
  services = membership_sync::with_history_remote(std::move(services), frame.client);
  for (auto& store : earlier) {
    services = membership_sync::register_git_store(std::move(services), std::move(store.binding),
                                                   std::move(store.store));
  }
  frame.services = std::move(services);
  // Read once, after the network work. The steps that use the frame take their time from here, so
  // preparing and applying within one step see the same moment.
  frame.now = members.account_clock->unix_time_now();
  return frame;
}

}  // namespace corvane::bootstrap
