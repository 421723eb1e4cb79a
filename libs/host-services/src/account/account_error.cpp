#include "corvane/host_services/account/account_error.hpp"

#include <array>
#include <utility>

namespace corvane::host_services {
namespace {

constexpr std::array<std::pair<AccountError, std::string_view>, 19> k_account_codes = {{
    {AccountError::CredentialsUnavailable, "account_credentials_unavailable"},
    {AccountError::InstallationInvalid, "account_installation_invalid"},
    {AccountError::CredentialsInvalid, "account_credentials_invalid"},
    {AccountError::Busy, "account_busy"},
    {AccountError::LoginRequired, "account_login_required"},
    {AccountError::ExchangeInterrupted, "account_exchange_interrupted"},
    {AccountError::ServiceUnavailable, "account_service_unavailable"},
    {AccountError::ActiveMembershipRequired, "active_membership_required"},
    {AccountError::MembershipDeviceLimit, "membership_device_limit"},
    {AccountError::DeviceSyncRequired, "device_sync_required"},
    {AccountError::InvalidResponse, "account_invalid_response"},
    {AccountError::InvalidLoginRequest, "account_invalid_login_request"},
    {AccountError::AuthorizationPending, "account_authorization_pending"},
    {AccountError::AuthorizationSlowDown, "account_authorization_slow_down"},
    {AccountError::AuthorizationExpired, "account_authorization_expired"},
    {AccountError::AuthorizationDenied, "account_authorization_denied"},
    {AccountError::AuthorizationRateLimited, "account_authorization_rate_limited"},
    {AccountError::LoginCancelled, "account_login_cancelled"},
    {AccountError::BrowserUnavailable, "account_browser_unavailable"},
}};

constexpr std::array<AccountError, 19> k_all = [] {
  std::array<AccountError, 19> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = k_account_codes[i].first;
  return all;
}();

}  // namespace

std::string_view code(AccountError error) {
  return k_account_codes[static_cast<std::size_t>(error)].second;
}

std::span<const AccountError> all_account_errors() { return k_all; }

std::optional<AccountError> account_error_from_code(std::string_view text) {
  for (const auto& [kind, kind_code] : k_account_codes) {
    if (kind_code == text) return kind;
  }
  return std::nullopt;
}

std::string_view SnapshotRemoteError::code() const {
  switch (kind_) {
    case Kind::Account:
      return host_services::code(account_.value_or(AccountError::ServiceUnavailable));
    case Kind::ResponseInvalid:
      return "snapshot_remote_response_invalid";
    case Kind::Unavailable:
      return "snapshot_remote_unavailable";
    case Kind::Busy:
      return "snapshot_remote_busy";
    case Kind::BindingMismatch:
      return "snapshot_remote_binding_mismatch";
    case Kind::GenerationChanged:
      return "snapshot_remote_generation_changed";
    case Kind::HistoryInvalidRequest:
      return "snapshot_history_invalid_request";
    case Kind::HistoryVersionUnavailable:
      return "snapshot_history_version_unavailable";
  }
  return "snapshot_remote_unavailable";
}

}  // namespace corvane::host_services
