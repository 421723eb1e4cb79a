// The runtime's one account service and what it is made of: the HTTPS client of the configured
// origins (with the configured extra trust root), the session store of the data folder at the
// service origin, the clock, and the cell that keeps the outcome of the first assembly for the
// runtime's life. Also the browser through which sign-in pages and the account's web pages are
// opened: the desktop's opener program, run under the runtime's process host.
//
// Thread-safety: the cell assembles once however many threads ask at the same moment (the
// others wait and share its outcome); everything else is immutable once made.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "corvane/bootstrap/configuration.hpp"
#include "corvane/host_services/account/account_clock.hpp"
#include "corvane/host_services/account/account_service.hpp"
#include "corvane/host_services/account/browser_opener.hpp"
#include "corvane/host_services/account/device_authorization_client.hpp"
#include "corvane/platform/open/openers.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::bootstrap {

using SharedAccountService = std::shared_ptr<host_services::AccountService>;
using AccountServiceOutcome = std::expected<SharedAccountService, AccountError>;

// The account service of one runtime, or the error that kept it from being made. Filled once;
// a failure is kept too and never tried again while the runtime lives.
class AccountServiceCell {
 public:
  // The stored outcome; `assemble` runs on the first call only.
  AccountServiceOutcome get_or_assemble(const std::function<AccountServiceOutcome()>& assemble);
  bool filled() const { return filled_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::optional<AccountServiceOutcome> outcome_;
  std::atomic<bool> filled_{false};
};

// The client of the configuration's service and website origins, trusting its certificate
// file (if any) beside the system's roots: "account_invalid_response" for a certificate that is
// missing, unreadable or over 1 MiB, and the client's own errors for the origins.
std::expected<std::shared_ptr<host_services::HttpAccountServiceClient>, AccountError>
account_http_client(const AccountServiceConfiguration& configuration);

// The account service over `client`: its vault is the credential entry of `data_folder` at the
// client's service origin for the product's bundle identifier ("account_invalid_response" when
// the product identity cannot be read, the store's own errors otherwise).
AccountServiceOutcome build_account_service_client(
    const std::filesystem::path& data_folder,
    std::shared_ptr<host_services::HttpAccountServiceClient> client,
    std::shared_ptr<const host_services::AccountClock> clock);

// Opens a checked https address with the desktop's opener program (xdg-open, else gio) as a
// short-lived child of the runtime's process host; "account_browser_unavailable" when there is
// no opener or it fails. The address is one argument of the program, never a shell line.
class ProcessBrowserOpener final : public host_services::BrowserOpener {
 public:
  ProcessBrowserOpener(platform::ProcessOwner host, std::optional<platform::OpenerTools> tools)
      : host_(std::move(host)), tools_(std::move(tools)) {}

  std::expected<void, AccountError> open_authorization_url(std::string_view address) const override;

 private:
  platform::ProcessOwner host_;
  std::optional<platform::OpenerTools> tools_;
};

}  // namespace corvane::bootstrap
