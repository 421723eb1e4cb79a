// The cloud sync page's reads and its synchronisation: who is signed in for it, one run with
// its outcome recorded in the owner's activity, the recorded activity, and the account's cloud
// history page by page.
#include "corvane/bootstrap/account/account_sync_frame.hpp"
#include "corvane/bootstrap/account/account_sync_steps.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/membership_sync/status/sync_status.hpp"

namespace corvane::bootstrap {
namespace {

namespace hs = host_services;
using sync_contracts::SnapshotSyncOwner;

ServiceError history_request_invalid() {
  return account_sync_failure(
      hs::SnapshotRemoteError(hs::SnapshotRemoteError::Kind::HistoryInvalidRequest));
}

// The page the service lists at `cursor`, kept only while the session it was asked with is
// still the signed-in one.
std::expected<sync_contracts::SnapshotHistoryPage, ServiceError> fetch_account_history_page(
    const hs::AccountService& service, const AccountServiceConfiguration& configuration,
    std::string_view cursor) {
  auto session = hs::ensure_fresh_session(service);
  if (!session) return std::unexpected(account_sync_failure(session.error()));
  auto certificate = load_trust_certificate(configuration);
  if (!certificate) return std::unexpected(account_sync_failure(certificate.error()));
  std::optional<std::string_view> trusted;
  if (*certificate) trusted = **certificate;
  auto client =
      hs::new_sync_service_client(configuration.service_origin, configuration.sync_origin, trusted);
  if (!client) return std::unexpected(account_sync_failure(client.error()));
  auto page =
      (*client)->list_history_page(session->account_id, session->access_token.view(), cursor);
  auto still_signed_in = hs::load_signed_in_session(service, *session);
  if (!still_signed_in) return std::unexpected(account_sync_failure(still_signed_in.error()));
  if (!page) return std::unexpected(account_sync_failure(page.error()));
  return std::move(*page);
}

}  // namespace

std::expected<std::optional<SnapshotSyncOwner>, ServiceError> DesktopRuntime::account_sync_context()
    const {
  auto session = account_session_under_lease();
  if (!session) return std::unexpected(account_sync_failure(session.error()));
  if (session->kind != hs::AccountSessionState::Kind::signed_in) return std::nullopt;
  auto configuration = account_service_configuration();
  if (!configuration) return std::unexpected(account_sync_failure(configuration.error()));
  return SnapshotSyncOwner{std::move(session->account_id), std::move(session->device_id),
                           std::move(configuration->service_origin)};
}

std::expected<hs::SnapshotSyncReport, ServiceError> DesktopRuntime::synchronize_account() const {
  return synchronize_account_joined(JoinRule::later).result;
}

JoinedRun<std::expected<hs::SnapshotSyncReport, ServiceError>>::Answer
DesktopRuntime::synchronize_account_joined(JoinRule rule) const {
  // A joined pass's outcome is this call's, recorded once, by that pass.
  return members_.account_sync_state->passes.run_or_join([this] { return run_sync_pass(); },
                                                         rule);
}

std::expected<hs::SnapshotSyncReport, ServiceError> DesktopRuntime::run_sync_pass() const {
  std::optional<SnapshotSyncOwner> owner = CORVANE_TRY(account_sync_context());
  auto result = [&]() -> std::expected<hs::SnapshotSyncReport, ServiceError> {
    AccountSyncFrame frame = CORVANE_TRY(open_account_sync_frame(*this, std::nullopt));
    // The run's own owner, which also names one that was not signed in a moment ago.
    owner = SnapshotSyncOwner{frame.session.account_id, frame.session.device_id,
                              frame.binding.service_origin};
    return synchronize_step(*this, frame);
  }();
  // The frame and its lease are released; nobody to record for without an owner.
  if (!owner) return result;
  membership_sync::SyncAttemptOutcome outcome =
      result ? membership_sync::SyncAttemptOutcome(*result)
             : membership_sync::SyncAttemptOutcome(
                   hs::SnapshotSyncProblem{result.error().code(), result.error().is_retryable()});
  const std::uint64_t now = members_.account_clock->unix_time_now();
  const bool written =
      membership_sync::record_sync_outcome(*members_.sync_activity, *owner, outcome, now)
          .has_value();
  members_.account_sync_state->settle_failed_owner(*owner, written);
  return result;
}

std::expected<std::optional<hs::SnapshotSyncActivity>, ServiceError>
DesktopRuntime::account_sync_status() const {
  const std::optional<SnapshotSyncOwner> owner = CORVANE_TRY(account_sync_context());
  if (!owner) return std::nullopt;
  if (members_.account_sync_state->unavailable.load()) {
    return std::unexpected(ServiceError::coded(std::string(k_sync_worker_unavailable),
                                               std::string(k_sync_worker_unavailable_message)));
  }
  if (members_.account_sync_state->is_failed_owner(*owner)) {
    return std::unexpected(ServiceError::coded(
        std::string(k_sync_status_unavailable),
        std::string(
            sync_contracts::code(sync_contracts::SnapshotBaselineError::StorageUnavailable))));
  }
  auto activity = membership_sync::read_sync_activity_for_owner(*members_.sync_activity, *owner);
  if (!activity) {
    return std::unexpected(
        ServiceError::coded(std::string(k_sync_status_unavailable),
                            std::string(sync_contracts::code(activity.error()))));
  }
  // Signed out or switched while the record was read: it is no longer the page's.
  const std::optional<SnapshotSyncOwner> again = CORVANE_TRY(account_sync_context());
  if (!again || *again != *owner) return std::nullopt;
  return std::move(*activity);
}

std::expected<sync_contracts::SnapshotHistoryPage, ServiceError>
DesktopRuntime::account_history_page(std::string_view cursor) const {
  if (!sync_contracts::is_valid_history_cursor(cursor))
    return std::unexpected(history_request_invalid());
  auto lease = acquire_runtime_lease(members_.leases);
  if (!lease) return std::unexpected(account_sync_failure(hs::AccountError::Busy));
  auto service = account_service();
  if (!service) return std::unexpected(account_sync_failure(service.error()));
  auto configuration = account_service_configuration();
  if (!configuration) return std::unexpected(account_sync_failure(configuration.error()));
  return fetch_account_history_page(**service, *configuration, cursor);
}

}  // namespace corvane::bootstrap
