// A browser sign-in under way, as the login command carries it from its start to its end: the
// attempt (which holds the vault's lock and the account service's pending slot), the loopback
// listener the browser comes back to, the browser that opens the approval page, and the runtime
// lease that keeps an exit waiting for the sign-in. The lease carries the attempt's cancel flag,
// so closing the application ends the wait for the browser, as a cancel from the page does.
//
// Whatever becomes of it, the attempt ends by closing the listener, then releasing the attempt
// (the vault's lock and the pending slot, its secrets wiped), then the lease. It belongs to the
// one thread that runs the sign-in; a cancel or a reopen from another thread meets it only
// through the account service's pending slot.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "corvane/bootstrap/account/account_service_assembly.hpp"
#include "corvane/bootstrap/runtime/runtime_leases.hpp"
#include "corvane/host_services/account/callback_listener.hpp"
#include "corvane/host_services/account/session_operations.hpp"
#include "corvane/host_services/account/sign_in.hpp"

namespace corvane::bootstrap {

class AccountLoginAttempt {
 public:
  AccountLoginAttempt(SharedAccountService service, host_services::SignInAttempt attempt,
                      host_services::CallbackListener listener,
                      std::shared_ptr<const host_services::BrowserOpener> browser,
                      RuntimeLease lease);
  AccountLoginAttempt(AccountLoginAttempt&&) noexcept = default;
  AccountLoginAttempt& operator=(AccountLoginAttempt&&) noexcept = default;
  ~AccountLoginAttempt();

  // The approval page the browser is sent to, as the account view shows it.
  const host_services::SignInPrompt& prompt() const;

  // Opens the approval page in the browser. Its outcome is recorded for the account view, and
  // "account_browser_unavailable" leaves the attempt waiting: the user may open the page from
  // the view. "account_login_cancelled", "account_login_required" (no longer the current
  // attempt) and "account_authorization_expired" refuse before any browser is started.
  std::expected<void, AccountError> open_authorization_page();

  // Waits for the browser's callback until the attempt's lifetime is over or it is cancelled,
  // exchanges its code and stores the session; then the listener, the attempt and the lease
  // are released, whatever the outcome. The stored session after it.
  std::expected<host_services::AccountSessionState, AccountError> complete() &&;

 private:
  void release();

  // Released last to first.
  std::optional<RuntimeLease> lease_;
  SharedAccountService service_;
  std::shared_ptr<const host_services::BrowserOpener> browser_;
  std::optional<host_services::SignInAttempt> attempt_;
  std::optional<host_services::CallbackListener> listener_;
};

}  // namespace corvane::bootstrap
