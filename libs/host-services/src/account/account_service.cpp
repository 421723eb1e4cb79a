/*
 * Tracks the one sign-in that may be pending and builds the account service. A sign-in runs begin,
 * publish prompt, finish, and begin hands out a generation number that the later steps must give
 * back, so a late call from an earlier sign-in can't touch the current one. The methods of
 * PendingSignIn each hold the mutex throughout, so they can be called from different threads.
 */
#include "corvane/host_services/account/account_service.hpp"

#include <limits>

namespace corvane::host_services {

std::string_view sign_in_phase_name(SignInPhase phase) {
  switch (phase) {
    case SignInPhase::idle:
      return "idle";
    case SignInPhase::starting:
      return "starting";
    case SignInPhase::waiting:
      return "waiting";
  }
  return "idle";
}

std::expected<std::uint64_t, AccountError> PendingSignIn::begin_sign_in(platform::CancelFlag cancel,
                                                                        AuthorizationMode mode) {
  std::lock_guard lock(mutex_);
  // At the largest number it refuses rather than wraps, since a reused generation would let a
  // stale caller pass the checks below.
  if (phase_ != SignInPhase::idle || generation_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(AccountError::Busy);
  }
  ++generation_;
  phase_ = SignInPhase::starting;
  prompt_.reset();
  cancel_ = std::move(cancel);
  mode_ = mode;
  browser_outcome_.reset();
  return generation_;
}

std::expected<void, AccountError> PendingSignIn::publish_prompt(std::uint64_t generation,
                                                                SignInPrompt prompt) {
  std::lock_guard lock(mutex_);
  // Both starting and waiting are accepted, so a second prompt replaces the first.
  if (phase_ == SignInPhase::idle || generation != generation_) {
    return std::unexpected(AccountError::Busy);
  }
  phase_ = SignInPhase::waiting;
  prompt_ = std::move(prompt);
  return {};
}

void PendingSignIn::finish_sign_in(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (phase_ == SignInPhase::idle || generation != generation_) return;
  // Mode, generation and browser outcome stay readable until the next begin.
  phase_ = SignInPhase::idle;
  prompt_.reset();
  cancel_.reset();
}

bool PendingSignIn::request_sign_in_cancel() {
  std::lock_guard lock(mutex_);
  if (phase_ == SignInPhase::idle) return false;
  // This only raises the flag. The phase stays busy until the running sign-in notices it and calls
  // finish_sign_in.
  if (cancel_) cancel_->store(true);
  return true;
}

std::expected<void, AccountError> PendingSignIn::record_browser_outcome(
    std::uint64_t generation, const std::expected<void, AccountError>& outcome) {
  std::lock_guard lock(mutex_);
  if (phase_ == SignInPhase::idle || generation != generation_) {
    return std::unexpected(AccountError::InvalidLoginRequest);
  }
  // A success clears an earlier failure, so the field holds the error of the latest attempt or
  // nothing.
  browser_outcome_ = outcome ? std::nullopt : std::optional<AccountError>(outcome.error());
  return outcome;
}

std::pair<std::uint64_t, PendingSignInView> PendingSignIn::snapshot_sign_in() const {
  // One lock covers the number and the view, so they describe the same sign-in.
  std::lock_guard lock(mutex_);
  PendingSignInView view;
  view.phase = phase_;
  view.prompt = prompt_;
  view.mode = mode_;
  view.cancel_requested = cancel_ && cancel_->load();
  view.browser_outcome = browser_outcome_;
  return {generation_, std::move(view)};
}

std::shared_ptr<AccountService> new_account_service(
    std::shared_ptr<const AccountSessionStore> sessions,
    std::shared_ptr<const AccountServiceClient> client, std::shared_ptr<const AccountClock> clock) {
  return std::make_shared<AccountService>(std::move(sessions), std::move(client), std::move(clock));
}

}  // namespace corvane::host_services
