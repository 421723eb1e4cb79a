// Signing a device in through the system browser: a device authorization with a PKCE code
// challenge (S256) and a loopback redirect.
//
// The login command runs one attempt on its own worker thread: `run_login_flow` (checks, PKCE
// values, the vault lock, the start request, the published prompt), `open_login_page`, then
// `complete_browser_login` (the callback's code exchanged for tokens and the new session
// stored). The attempt holds the vault's lock file from its start until it is released, so no
// other vault writer of this or another process runs meanwhile ("account_busy"), and it takes
// the service's pending slot, so a second sign-in is "account_busy" too. Releasing an attempt,
// whatever its outcome, releases the lock, empties the slot (when it still holds this attempt)
// and wipes every secret it held (installation key, state, verifier, code, tokens).
//
// Cancel and reopen run on other threads and meet the attempt only through the slot and the
// cancel flag, which is read at fixed points and by the callback wait every 25 ms.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_service.hpp"
#include "corvane/host_services/account/browser_opener.hpp"
#include "corvane/host_services/account/callback_listener.hpp"
#include "corvane/host_services/account/vault_record.hpp"

namespace corvane::host_services {

inline constexpr std::size_t k_device_name_max_characters = 80;
inline constexpr std::uint64_t k_start_expiry_max_seconds = 600;
inline constexpr std::uint64_t k_access_lifetime_max_seconds = 900;
inline constexpr std::uint64_t k_refresh_lifetime_max_seconds = 2'592'000;

// The values of one attempt: the redirect address, and the state, the code verifier and its
// S256 challenge (all three secrets).
struct LoginChallenge {
  std::string redirect_uri;
  platform::SecretText state;
  platform::SecretText code_verifier;
  platform::SecretText code_challenge;
};

// What finishing the sign-in needs.
struct BrowserGrant {
  std::string redirect_uri;
  platform::SecretText state;
  platform::SecretText code_verifier;
};

struct SignedInDevice {
  std::string account_id;
  std::string device_id;

  friend bool operator==(const SignedInDevice&, const SignedInDevice&) = default;
};

class SignInAttempt {
 public:
  SignInAttempt(SignInAttempt&& other) noexcept = default;
  SignInAttempt& operator=(SignInAttempt&& other) noexcept;
  SignInAttempt(const SignInAttempt&) = delete;
  SignInAttempt& operator=(const SignInAttempt&) = delete;
  ~SignInAttempt();

  const SignInPrompt& prompt() const { return prompt_; }
  const BrowserGrant& grant() const { return grant_; }
  // The vault as this attempt last wrote or read it.
  const VaultRecord& vault() const { return vault_; }
  std::uint64_t generation() const { return generation_; }
  // On the clock's monotonic milliseconds.
  std::uint64_t deadline_millis() const { return deadline_; }
  // Set once an exchange was attempted; the attempt cannot exchange again.
  bool finished() const { return finished_; }

 private:
  friend std::expected<SignInAttempt, AccountError> login_flow_steps(const AccountService&,
                                                                     const LoginRequest&,
                                                                     LoginChallenge,
                                                                     const platform::CancelFlag&);
  friend std::expected<void, AccountError> check_attempt_open(const SignInAttempt&);
  friend std::expected<void, AccountError> open_login_page(SignInAttempt&, const BrowserOpener&);
  friend std::expected<SignedInDevice, AccountError> complete_browser_login(SignInAttempt,
                                                                            CallbackListener&);
  friend std::expected<SignedInDevice, AccountError> exchange_and_store(SignInAttempt&,
                                                                        const ExchangeRequest&);
  SignInAttempt(const AccountService& service, std::uint64_t generation,
                platform::CancelFlag cancel);
  void release() noexcept;
  bool cancelled() const { return cancel_ && cancel_->load(); }

  VaultRecord vault_;
  SignInPrompt prompt_;
  BrowserGrant grant_;
  std::optional<LockedSession> locked_;
  std::shared_ptr<const AccountServiceClient> client_;
  std::shared_ptr<const AccountClock> clock_;
  platform::CancelFlag cancel_;
  std::shared_ptr<PendingSignIn> pending_;
  std::uint64_t generation_ = 0;
  std::uint64_t deadline_ = 0;
  bool finished_ = false;
};

// "http://127.0.0.1:<port>/callback" or "http://[::1]:<port>/callback", the port from 1 to
// 65535 written without sign or leading zero; else "account_invalid_login_request".
std::expected<void, AccountError> check_redirect_uri(std::string_view redirect_uri);

// A device name of 1 to 80 characters without surrounding white space or control characters,
// the platform "windows", "macos" or "linux", the language "zh-CN" or "en"; else
// "account_invalid_login_request".
std::expected<void, AccountError> check_login_request(const LoginRequest& request);

// A browser start reply: a 64-digit request id, 1 to 600 seconds, no device or user code and no
// polling interval; else "account_invalid_response".
std::expected<void, AccountError> check_start_reply(const StartResponse& reply);

// The stored vault, or a new one (fresh installation key, no session) written first.
std::expected<VaultRecord, AccountError> load_or_create_vault(const LockedSession& locked,
                                                              const AccountClock& clock);

// The session of a checked grant at `now`; "account_invalid_response" when the grant's ids,
// tokens or lifetimes are not acceptable.
std::expected<SessionRecord, AccountError> session_from_grant(const DeviceGrant& grant,
                                                              std::uint64_t now);

// The whole start of a sign-in: the redirect checked, new PKCE values, then `login_flow_steps`.
std::expected<SignInAttempt, AccountError> run_login_flow(const AccountService& service,
                                                          const LoginRequest& request,
                                                          std::string_view redirect_uri,
                                                          const platform::CancelFlag& cancel);
std::expected<SignInAttempt, AccountError> login_flow_steps(const AccountService& service,
                                                            const LoginRequest& request,
                                                            LoginChallenge challenge,
                                                            const platform::CancelFlag& cancel);

// Cancelled, already exchanged, or past its deadline: the error, in that order.
std::expected<void, AccountError> check_attempt_open(const SignInAttempt& attempt);

// Opens the approval page; the outcome is kept for the view and returned.
std::expected<void, AccountError> open_login_page(SignInAttempt& attempt,
                                                  const BrowserOpener& opener);

// Waits for the callback on `listener`, exchanges the code and stores the session; consumes
// the attempt (released when this returns).
std::expected<SignedInDevice, AccountError> complete_browser_login(SignInAttempt attempt,
                                                                   CallbackListener& listener);
std::expected<SignedInDevice, AccountError> exchange_and_store(SignInAttempt& attempt,
                                                               const ExchangeRequest& request);

// True when a sign-in was pending and its cancel flag is now set.
bool cancel_login_attempt(const AccountService& service);

// Opens the pending sign-in's approval page again.
std::expected<void, AccountError> reopen_login_page(const AccountService& service,
                                                    const BrowserOpener& opener);

}  // namespace corvane::host_services
