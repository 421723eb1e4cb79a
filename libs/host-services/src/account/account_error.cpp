/*
 * Turns account and snapshot remote errors into stable code texts, and account errors also into
 * sentences for the user. Two parallel tables, indexed by the numeric value of the error, answer
 * for account errors; the reverse lookup and the list of all kinds come from the code table. A
 * remote error of the account kind passes on the code of the account error it carries, while its
 * other kinds have codes of their own.
 */
#include "corvane/host_services/account/account_error.hpp"

#include <array>
#include <utility>

namespace corvane::host_services {
namespace {

// Row i must hold the kind whose numeric value is i, since `code` goes straight to the row and
// never looks at the first column. ActiveMembershipRequired stands at index 7, so its value must
// be 7, and its sentence must be at index 7 of the messages too. A new kind needs a row at the
// same place in both tables and a larger size in all three arrays.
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

// In the order of the kinds.
constexpr std::array<std::string_view, 19> k_account_messages = {
    "The system keyring cannot be reached. Start or unlock it, then try again.",
    "This installation's account record is damaged. Sign in again.",
    "The saved sign-in cannot be read. Sign in again.",
    "Another account operation is running. Try again in a moment.",
    "The sign-in has ended. Sign in again.",
    "The sign-in was interrupted before it finished. Sign in again.",
    "The account service cannot be reached. Check the connection and try again.",
    "Cloud sync needs an active membership.",
    "Every device the membership allows already uses cloud sync. Remove one on the account "
    "website, then try again.",
    "This device is not set up for cloud sync yet. Turn it on first.",
    "The account service gave an answer that cannot be used. Try again later.",
    "No sign-in is waiting for this. Start the sign-in again.",
    "The sign-in is not finished yet. Finish it in the browser.",
    "The account service asked to wait a little. Try again in a moment.",
    "The sign-in expired before it was finished. Sign in again.",
    "The sign-in was declined in the browser. Sign in again to connect this device.",
    "Too many sign-ins were started in a short time. Wait a few minutes, then try again.",
    "The sign-in was cancelled.",
    "The browser could not be opened. Check that a default browser is set, then try again.",
};

// Filled at compile time from the first column of the code table, so the list cannot differ from
// it in content or order.
constexpr std::array<AccountError, 19> k_all = [] {
  std::array<AccountError, 19> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = k_account_codes[i].first;
  return all;
}();

}  // namespace

// The value must be one of the 19 kinds, as the index is not checked. The view refers to a string
// literal and stays valid for the whole run.
std::string_view code(AccountError error) {
  return k_account_codes[static_cast<std::size_t>(error)].second;
}

std::string_view message(AccountError error) {
  return k_account_messages[static_cast<std::size_t>(error)];
}

// The span refers to a constant with static lifetime, so callers may keep it.
std::span<const AccountError> all_account_errors() { return k_all; }

std::optional<AccountError> account_error_from_code(std::string_view text) {
  // Compares the whole text, case included. Codes that belong only to remote errors, such as
  // "snapshot_remote_busy", are not in this table and give none.
  for (const auto& [kind, kind_code] : k_account_codes) {
    if (kind_code == text) return kind;
  }
  return std::nullopt;
}

std::string_view SnapshotRemoteError::code() const {
  switch (kind_) {
    case Kind::Account:
      // The namespace is spelled out because a plain `code` would find this member function, which
      // takes no argument. An account kind that carries no account error answers
      // "account_service_unavailable".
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
  // Reached only by a kind value outside the cases above, which then reads the same as
  // Unavailable.
  return "snapshot_remote_unavailable";
}

}  // namespace corvane::host_services
