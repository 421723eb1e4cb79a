/*
 * Opens a sign-in address in the default browser, but only after it parsed as an https URL with a
 * host and without user name, password or fragment.
 */
#include "corvane/host_services/account/browser_opener.hpp"

#include "corvane/host_services/account/url.hpp"
#include "corvane/platform/open/default_browser.hpp"

namespace corvane::host_services {

std::expected<std::string, AccountError> checked_authorization_address(std::string_view address) {
  auto url = Url::parse(address);
  if (!url || url->scheme() != "https" || url->host().empty() || !url->username().empty() ||
      url->password() || url->fragment()) {
    return std::unexpected(AccountError::InvalidResponse);
  }
  return url->serialize();
}

std::expected<void, AccountError> DesktopBrowserOpener::open_authorization_url(
    std::string_view address) const {
  // The browser gets the serialized form of the parsed URL, not the caller's text, so what is
  // launched is exactly what was checked.
  const std::string checked = CORVANE_TRY(checked_authorization_address(address));
  if (!platform::launch_default_browser(checked)) {
    return std::unexpected(AccountError::BrowserUnavailable);
  }
  return {};
}

}  // namespace corvane::host_services
