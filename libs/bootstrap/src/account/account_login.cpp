/*
 * Carries one browser sign-in from the opened login page to a stored session. An attempt owns its
 * listener, its sign-in state and a runtime lease; complete() consumes them, and a destroyed
 * attempt drops whatever is left. Calls made after that find the members empty and answer
 * LoginRequired, except prompt(), which needs a live attempt.
 */
#include "corvane/bootstrap/account/account_login.hpp"

namespace corvane::bootstrap {

AccountLoginAttempt::AccountLoginAttempt(
    SharedAccountService service, host_services::SignInAttempt attempt,
    host_services::CallbackListener listener,
    std::shared_ptr<const host_services::BrowserOpener> browser, RuntimeLease lease)
    : lease_(std::move(lease)),
      service_(std::move(service)),
      browser_(std::move(browser)),
      attempt_(std::move(attempt)),
      listener_(std::move(listener)) {}

AccountLoginAttempt::~AccountLoginAttempt() { release(); }

// The lease goes last, so whoever waits for leases finds the listener and the attempt already
// gone. A second call finds empty members and does nothing.
void AccountLoginAttempt::release() {
  listener_.reset();
  attempt_.reset();
  lease_.reset();
}

const host_services::SignInPrompt& AccountLoginAttempt::prompt() const {
  return attempt_->prompt();
}

std::expected<void, AccountError> AccountLoginAttempt::open_authorization_page() {
  if (!attempt_) return std::unexpected(AccountError::LoginRequired);
  if (!browser_) {
    // No way to start a browser: recorded like a browser that failed to start.
    struct NoBrowser final : host_services::BrowserOpener {
      std::expected<void, AccountError> open_authorization_url(std::string_view) const override {
        return std::unexpected(AccountError::BrowserUnavailable);
      }
    } none;
    return host_services::open_login_page(*attempt_, none);
  }
  return host_services::open_login_page(*attempt_, *browser_);
}

std::expected<host_services::AccountSessionState, AccountError> AccountLoginAttempt::complete() && {
  if (!attempt_ || !listener_) return std::unexpected(AccountError::LoginRequired);
  auto device = host_services::complete_browser_login(std::move(*attempt_), *listener_);
  const SharedAccountService service = service_;
  // Released before the result is looked at, so a failed exchange also frees the listener and the
  // lease.
  release();
  if (!device) return std::unexpected(device.error());
  auto stored = host_services::read_account_session(*service);
  if (stored) return std::move(*stored);
  // The session was stored a moment ago; what the exchange gave stands for it.
  host_services::AccountSessionState signed_in;
  signed_in.kind = host_services::AccountSessionState::Kind::signed_in;
  signed_in.account_id = device->account_id;
  signed_in.device_id = device->device_id;
  return signed_in;
}

}  // namespace corvane::bootstrap
