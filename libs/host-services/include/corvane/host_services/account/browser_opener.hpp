// Opening the sign-in's approval page in the user's default browser.
//
// Only an absolute https address with a host and without a user name, password or fragment is
// opened, and what is opened is that address as the URL parser wrote it back, never the text as
// it came, so the browser gets exactly what was checked. The desktop opener hands it to GIO and
// returns once the browser was started, without waiting for it. Openers keep no state; any
// thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_error.hpp"

namespace corvane::host_services {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // "account_invalid_response" for an address that is not acceptable,
  // "account_browser_unavailable" when no browser could be started.
  virtual std::expected<void, AccountError> open_authorization_url(
      std::string_view address) const = 0;
};

// The address as it will be opened, or "account_invalid_response".
std::expected<std::string, AccountError> checked_authorization_address(std::string_view address);

class DesktopBrowserOpener final : public BrowserOpener {
 public:
  std::expected<void, AccountError> open_authorization_url(std::string_view address) const override;
};

}  // namespace corvane::host_services
