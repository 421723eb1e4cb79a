/*
 * Builds the account service client from its configuration and the product identity, keeps the one
 * outcome for the process to share, and opens checked sign-in addresses in a browser.
 */
#include "corvane/bootstrap/account/account_service_assembly.hpp"

#include "corvane/host_services/account/service_origin.hpp"
#include "corvane/host_services/account/session_store.hpp"

namespace corvane::bootstrap {

// Concurrent first callers wait for one assemble() and then share its outcome. A returned error is
// kept like a success and not tried again; only an exception leaves the cell open for another
// call.
AccountServiceOutcome AccountServiceCell::get_or_assemble(
    const std::function<AccountServiceOutcome()>& assemble) {
  std::call_once(once_, [&] {
    outcome_.emplace(assemble());
    // Stored after outcome_ is filled, so a thread that reads true with acquire order also sees
    // the finished outcome.
    filled_.store(true, std::memory_order_release);
  });
  return *outcome_;
}

std::expected<std::shared_ptr<host_services::HttpAccountServiceClient>, AccountError>
account_http_client(const AccountServiceConfiguration& configuration) {
  const std::optional<std::string> certificate = CORVANE_TRY(load_trust_certificate(configuration));
  std::optional<std::string_view> trusted;
  // The view points into certificate, which must live until the client has been made.
  if (certificate) trusted = *certificate;
  return host_services::new_account_service_client(configuration.service_origin,
                                                   configuration.website_origin, trusted);
}

AccountServiceOutcome build_account_service_client(
    const std::filesystem::path& data_folder,
    std::shared_ptr<host_services::HttpAccountServiceClient> client,
    std::shared_ptr<const host_services::AccountClock> clock) {
  // Read before client is moved into the service below.
  const std::string origin = host_services::service_origin_text(client->service_origin());
  const ProductIdentity identity = CORVANE_TRY(read_product_identity());
  auto store = CORVANE_TRY(
      host_services::build_session_store(data_folder, origin, identity.bundle_identifier));
  return host_services::new_account_service(
      std::make_shared<const host_services::AccountSessionStore>(std::move(store)),
      std::move(client), std::move(clock));
}

std::expected<void, AccountError> ProcessBrowserOpener::open_authorization_url(
    std::string_view address) const {
  const std::string checked = CORVANE_TRY(host_services::checked_authorization_address(address));
  if (!platform::open_browser_url(host_, checked, tools_)) {
    return std::unexpected(AccountError::BrowserUnavailable);
  }
  return {};
}

}  // namespace corvane::bootstrap
