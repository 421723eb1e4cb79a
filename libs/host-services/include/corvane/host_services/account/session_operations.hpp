// The operations on the signed-in session that the sign-in stored: the account view, a fresh
// access token for every service call (renewed with the refresh token once 30 seconds or less
// are left), whether this device may sync (kept in the stored profile), reloading the profile,
// signing out, replacing unreadable credentials, checking the credential store, and the
// session lease that sync and history work holds.
//
// Every operation that writes the vault takes its lock file first, without waiting
// ("account_busy" while a sign-in or another writer has it); the renewal holds it through its
// request. `check_sync_access` and `refresh_account_view` ask the service without the lock, then
// take it again and write only when the stored session still has the token they used. Reading
// the session state never locks, so the view answers while a sign-in waits; the view reloads the
// profile (as `refresh_account_view`) only for a session that has none yet. All of it blocks the
// calling worker thread; any number may run at once.
//
// Two vault flags mark what the session cannot be trusted for: `exchange_pending` (a code
// exchange or a renewal began and its outcome is unknown: "account_exchange_interrupted" until a
// sign-in succeeds) and `reauthentication_required` (the service refused the session:
// "account_login_required").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "corvane/host_services/account/account_service.hpp"

namespace corvane::host_services {

// A renewal that failed before its request was sent (no name, no connection, no TLS handshake)
// leaves the stored session as it was: the service cannot have rotated its tokens.
//
// Renewal happens once the access token has at most this many seconds left.
inline constexpr std::uint64_t k_renewal_margin_seconds = 30;

// The stored session to use for the next requests; the token is wiped with the value.
struct FreshSession {
  std::string account_id;
  std::string device_id;
  platform::SecretText access_token;

  friend bool operator==(const FreshSession&, const FreshSession&) = default;
};

struct AccountSessionState {
  enum class Kind : std::uint8_t { signed_in, signed_out, needs_attention };

  Kind kind = Kind::signed_out;
  // Signed in.
  std::string account_id;
  std::string device_id;
  std::optional<AccountProfile> profile;
  // Needs attention: "account_login_required" or "account_exchange_interrupted".
  std::optional<AccountError> attention;

  static AccountSessionState signed_out() { return {}; }
  static AccountSessionState needs(AccountError error) {
    AccountSessionState state;
    state.kind = Kind::needs_attention;
    state.attention = error;
    return state;
  }

  friend bool operator==(const AccountSessionState&, const AccountSessionState&) = default;
};

struct AccountView {
  PendingSignInView sign_in;
  AccountSessionState session;

  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// Keeps the vault's lock file while sync or history work relies on the stored session staying
// as it is; the lock is released with the lease.
class SessionLease {
 public:
  explicit SessionLease(LockedSession locked) : locked_(std::move(locked)) {}

 private:
  LockedSession locked_;
};

std::expected<AccountSessionState, AccountError> read_account_session(
    const AccountService& service);
std::expected<AccountView, AccountError> account_view_state(const AccountService& service);

std::expected<FreshSession, AccountError> ensure_fresh_session(const AccountService& service);
// The renewal inside `ensure_fresh_session`, with the vault (flagged `exchange_pending`) and its
// session as they are stored: the new access token, the new session stored.
std::expected<platform::SecretText, AccountError> refresh_stored_session(
    const AccountService& service, const LockedSession& locked, VaultRecord& vault,
    std::uint64_t now);
// Flags the vault when its session still has `access_token`.
std::expected<void, AccountError> mark_reauthentication_required(const AccountService& service,
                                                                 std::string_view access_token);

// The service's answer on this device's sync access; stored in the profile either way.
std::expected<SyncAccess, AccountError> check_sync_access(const AccountService& service);
// Success only for the state "ready".
std::expected<void, AccountError> sync_access_ready(const AccountService& service);
// The profile fetched again and stored; the session state after it.
std::expected<AccountSessionState, AccountError> refresh_account_view(
    const AccountService& service);
std::expected<SessionLease, AccountError> load_signed_in_session(const AccountService& service,
                                                                 const FreshSession& fresh);

// What a sign-out has to report once the local sign-out stood: the service's failure to end
// the session there, if it failed.
struct AccountLogoutResult {
  std::optional<AccountError> server_problem;

  friend bool operator==(const AccountLogoutResult&, const AccountLogoutResult&) = default;
};

// The session is removed from the vault first (the installation key stays), then ended at the
// service. Only reading or writing the vault fails the sign-out; the
// service's failure is its `server_problem`, and the local sign-out stands regardless.
std::expected<AccountLogoutResult, AccountError> logout_account_session(
    const AccountService& service);
// Only a vault that reads as "account_credentials_invalid" is replaced (new installation key,
// no session); anything else is "account_invalid_login_request".
std::expected<void, AccountError> reset_account_credentials_core(const AccountService& service);
std::expected<void, AccountError> reload_account_credentials(const AccountService& service);

// The error's code text, as the stored profile keeps it.
std::string error_code_text(AccountError error);

}  // namespace corvane::host_services
