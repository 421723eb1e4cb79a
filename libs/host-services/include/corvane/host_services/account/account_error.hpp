// The failures of the account service client and sign-in, and of the account service's sync
// endpoints.
//
// Each kind is identified by its code alone and carries a sentence for the user. Plain values,
// safe to copy and move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::host_services {

enum class AccountError : std::uint8_t {
  CredentialsUnavailable,
  InstallationInvalid,
  CredentialsInvalid,
  Busy,
  LoginRequired,
  ExchangeInterrupted,
  ServiceUnavailable,
  ActiveMembershipRequired,
  MembershipDeviceLimit,
  DeviceSyncRequired,
  InvalidResponse,
  InvalidLoginRequest,
  AuthorizationPending,
  AuthorizationSlowDown,
  AuthorizationExpired,
  AuthorizationDenied,
  AuthorizationRateLimited,
  LoginCancelled,
  BrowserUnavailable,
};

// The code text of a kind, such as "account_login_required".
std::string_view code(AccountError error);

// The sentence the user reads for a kind: what happened and what to do.
std::string_view message(AccountError error);

// Every kind, in declaration order.
std::span<const AccountError> all_account_errors();

// The kind whose code is exactly `code`, if any.
std::optional<AccountError> account_error_from_code(std::string_view code);

// A failure of the account service's sync endpoints: an account failure of the client, or one
// of the sync service's own answers.
class SnapshotRemoteError {
 public:
  enum class Kind : std::uint8_t {
    Account,
    ResponseInvalid,
    Unavailable,
    Busy,
    BindingMismatch,
    GenerationChanged,
    HistoryInvalidRequest,
    HistoryVersionUnavailable,
  };

  // Any kind but Account.
  explicit SnapshotRemoteError(Kind kind) : kind_(kind) {}
  static SnapshotRemoteError account(AccountError error) { return SnapshotRemoteError(error); }

  Kind kind() const { return kind_; }
  std::optional<AccountError> account_error() const { return account_; }
  std::string_view code() const;

  friend bool operator==(const SnapshotRemoteError&, const SnapshotRemoteError&) = default;

 private:
  explicit SnapshotRemoteError(AccountError error) : kind_(Kind::Account), account_(error) {}

  Kind kind_;
  std::optional<AccountError> account_;
};

}  // namespace corvane::host_services
