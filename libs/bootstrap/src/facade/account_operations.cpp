// The account page's operations: the account view, the browser sign-in with its cancel, reopen
// and finish, the recheck, the sync access, signing out, the credential repairs and the
// account's web site. Failures are the account service's own kinds; a lease refused while the
// application closes is "account_busy".
#include <array>
#include <chrono>
#include <thread>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/host_services/account/callback_listener.hpp"

namespace corvane::bootstrap {
namespace {

namespace account = host_services;

std::expected<RuntimeLease, AccountError> account_lease(
    const std::shared_ptr<RuntimeLeases>& leases) {
  auto lease = acquire_runtime_lease(leases);
  if (!lease) return std::unexpected(AccountError::Busy);
  return std::move(*lease);
}

// `step`'s answer, asked again after a short wait while it is only "account_busy"; about three
// seconds in all.
template <typename Step>
auto when_session_free(Step&& step) {
  using namespace std::chrono_literals;
  constexpr std::array k_waits{50ms, 100ms, 200ms, 400ms, 800ms, 1600ms};
  auto answer = step();
  for (const auto wait : k_waits) {
    if (answer || answer.error() != AccountError::Busy) break;
    std::this_thread::sleep_for(wait);
    answer = step();
  }
  return answer;
}

}  // namespace

std::expected<AccountServiceConfiguration, AccountError>
DesktopRuntime::account_service_configuration() const {
  return effective_account_service_configuration(members_.account_configuration);
}

AccountServiceOutcome DesktopRuntime::account_service() const {
  return members_.account_client->get_or_assemble([this]() -> AccountServiceOutcome {
    const AccountServiceConfiguration configuration = CORVANE_TRY(account_service_configuration());
    auto client = CORVANE_TRY(account_http_client(configuration));
    return build_account_service_client(members_.store_root, std::move(client),
                                        members_.account_clock);
  });
}

std::expected<account::AccountView, AccountError> DesktopRuntime::account_view() const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  return account::account_view_state(*service);
}

std::expected<AccountLoginAttempt, AccountError> DesktopRuntime::login_account(
    LoginIdentity identity) const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  // Closing the application sets it, which ends the wait for the browser.
  CancellationFlag cancel;
  lease.attach_cancellation(cancel);
  auto listener = account::bind_callback_listener(identity.language);
  if (!listener) return std::unexpected(AccountError::ServiceUnavailable);
  const SharedAccountService service = CORVANE_TRY(account_service());
  const account::LoginRequest request{std::move(identity.device_name), std::move(identity.platform),
                                      std::move(identity.language)};
  auto attempt = CORVANE_TRY(
      account::run_login_flow(*service, request, listener->redirect_uri(), cancel.shared_state()));
  return AccountLoginAttempt(service, std::move(attempt), std::move(*listener), members_.browser,
                             std::move(lease));
}

account::AccountSessionState DesktopRuntime::login_account_finish(
    account::AccountSessionState completed) const {
  auto service = account_service();
  if (!service) return completed;
  // The sign-in stands whatever these answer; the view shows what they could learn. Another
  // holder of the session (the background synchronisation the sign-in wakes, taking its fresh
  // token) can keep it for a moment: each is asked again a few times before that stands.
  (void)when_session_free([&] { return account::refresh_account_view(**service); });
  (void)when_session_free([&] { return account::check_sync_access(**service); });
  auto stored = account::read_account_session(**service);
  if (!stored) return completed;
  return std::move(*stored);
}

std::expected<bool, AccountError> DesktopRuntime::cancel_account_login() const {
  const SharedAccountService service = CORVANE_TRY(account_service());
  return account::cancel_login_attempt(*service);
}

std::expected<void, AccountError> DesktopRuntime::reopen_account_login() const {
  const SharedAccountService service = CORVANE_TRY(account_service());
  if (!members_.browser) return std::unexpected(AccountError::BrowserUnavailable);
  return account::reopen_login_page(*service, *members_.browser);
}

std::expected<account::AccountSessionState, AccountError> DesktopRuntime::recheck_account() const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  account::AccountSessionState refreshed = CORVANE_TRY(account::refresh_account_view(*service));
  // A sign-in whose first read of the account failed had nowhere to keep the service's answer
  // about this computer's seat in cloud sync: once the account is read, the seat is asked again,
  // as the sign-in asked it.
  if (refreshed.profile && !refreshed.profile->sync_access &&
      !refreshed.profile->sync_access_error) {
    (void)account::check_sync_access(*service);
    if (auto stored = account::read_account_session(*service)) return std::move(*stored);
  }
  return refreshed;
}

std::expected<account::AccountLogoutResult, AccountError> DesktopRuntime::logout_account() const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  return account::logout_account_session(*service);
}

std::expected<account::AccountSessionState, AccountError> DesktopRuntime::acquire_account_sync()
    const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  CORVANE_TRY(account::check_sync_access(*service));
  return account::read_account_session(*service);
}

std::expected<void, AccountError> DesktopRuntime::reset_account_credentials() const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  return account::reset_account_credentials_core(*service);
}

std::expected<void, AccountError> DesktopRuntime::recover_account_credentials() const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  return account::reload_account_credentials(*service);
}

std::expected<void, AccountError> DesktopRuntime::open_account_website(
    std::string_view language) const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const AccountServiceConfiguration configuration = CORVANE_TRY(account_service_configuration());
  const auto client = CORVANE_TRY(account_http_client(configuration));
  const std::string address = CORVANE_TRY(account::account_website_url(*client, language));
  if (!members_.browser) return std::unexpected(AccountError::BrowserUnavailable);
  return members_.browser->open_authorization_url(address);
}

std::expected<account::AccountSessionState, AccountError>
DesktopRuntime::account_session_under_lease() const {
  auto lease = CORVANE_TRY(account_lease(members_.leases));
  const SharedAccountService service = CORVANE_TRY(account_service());
  return account::read_account_session(*service);
}

}  // namespace corvane::bootstrap
