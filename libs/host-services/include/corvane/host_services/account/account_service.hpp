// The runtime's account object: the session store, the account service client and the clock
// that the sign-in and the session operations share, and the one pending sign-in slot.
//
// At most one sign-in is pending per service. Its slot holds the phase (idle, starting, or
// waiting with the published prompt), the attempt's cancel flag, whether the last opening of
// the approval page failed, and a generation that every new attempt increases, so that a late
// call of an attempt that already ended never touches its successor. Every slot operation takes
// the slot's mutex only for its own copy or update; no request, browser start or wait ever runs
// under it. The service is shared by the runtime's worker threads for the runtime's life.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "corvane/host_services/account/account_clock.hpp"
#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/device_auth_records.hpp"
#include "corvane/host_services/account/device_authorization_client.hpp"
#include "corvane/host_services/account/session_store.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::host_services {

// What the login command asks for.
struct LoginRequest {
  std::string device_name;
  std::string platform;
  std::string language;
};

// What the account view shows of a waiting sign-in.
struct SignInPrompt {
  // As checked and written back by the URL parser.
  std::string authorization_address;
  std::optional<std::string> user_code;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::uint64_t poll_interval = 0;
  AuthorizationMode mode = AuthorizationMode::browser;

  friend bool operator==(const SignInPrompt&, const SignInPrompt&) = default;
};

enum class SignInPhase : std::uint8_t { idle, starting, waiting };

// "idle", "starting" or "waiting".
std::string_view sign_in_phase_name(SignInPhase phase);

struct PendingSignInView {
  SignInPhase phase = SignInPhase::idle;
  std::optional<SignInPrompt> prompt;
  std::optional<AuthorizationMode> mode;
  bool cancel_requested = false;
  // What the last opening of the approval page failed with; none after a success.
  std::optional<AccountError> browser_outcome;

  friend bool operator==(const PendingSignInView&, const PendingSignInView&) = default;
};

class PendingSignIn {
 public:
  // The new generation, or "account_busy" while another attempt holds the slot.
  std::expected<std::uint64_t, AccountError> begin_sign_in(platform::CancelFlag cancel,
                                                           AuthorizationMode mode);
  // "account_busy" unless the slot still holds `generation`.
  std::expected<void, AccountError> publish_prompt(std::uint64_t generation, SignInPrompt prompt);
  // Empties the slot when it still holds `generation`; the generation itself stays.
  void finish_sign_in(std::uint64_t generation);
  // Sets the pending attempt's cancel flag; false when none is pending.
  bool request_sign_in_cancel();
  // Keeps `outcome` for the view and returns it; "account_invalid_login_request" unless the slot
  // still holds `generation`.
  std::expected<void, AccountError> record_browser_outcome(
      std::uint64_t generation, const std::expected<void, AccountError>& outcome);
  std::pair<std::uint64_t, PendingSignInView> snapshot_sign_in() const;

 private:
  mutable std::mutex mutex_;
  SignInPhase phase_ = SignInPhase::idle;
  std::optional<SignInPrompt> prompt_;
  platform::CancelFlag cancel_;
  std::optional<AuthorizationMode> mode_;
  std::optional<AccountError> browser_outcome_;
  std::uint64_t generation_ = 0;
};

class AccountService {
 public:
  AccountService(std::shared_ptr<const AccountSessionStore> sessions,
                 std::shared_ptr<const AccountServiceClient> client,
                 std::shared_ptr<const AccountClock> clock)
      : sessions_(std::move(sessions)),
        client_(std::move(client)),
        clock_(std::move(clock)),
        pending_(std::make_shared<PendingSignIn>()) {}

  const AccountSessionStore& sessions() const { return *sessions_; }
  const std::shared_ptr<const AccountServiceClient>& client() const { return client_; }
  const std::shared_ptr<const AccountClock>& clock() const { return clock_; }
  const std::shared_ptr<PendingSignIn>& pending() const { return pending_; }

 private:
  std::shared_ptr<const AccountSessionStore> sessions_;
  std::shared_ptr<const AccountServiceClient> client_;
  std::shared_ptr<const AccountClock> clock_;
  std::shared_ptr<PendingSignIn> pending_;
};

// The service over the three shared parts, with an idle slot of generation 0.
std::shared_ptr<AccountService> new_account_service(
    std::shared_ptr<const AccountSessionStore> sessions,
    std::shared_ptr<const AccountServiceClient> client, std::shared_ptr<const AccountClock> clock);

}  // namespace corvane::host_services
