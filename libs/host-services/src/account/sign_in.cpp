/*
 * Runs a browser sign-in with a loopback redirect and a PKCE challenge, from the first request to
 * the stored session. A SignInAttempt carries the state between the steps: run_login_flow claims
 * the pending slot and the session lock and publishes the prompt, open_login_page shows it, and
 * complete_browser_login waits for the callback and exchanges the code. Slot and lock stay held
 * until the attempt is released, which its destructor does on every path. Cancelling and reopening
 * the page work from outside, through the shared pending state.
 */
#include "corvane/host_services/account/sign_in.hpp"

#include <charconv>
#include <limits>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/url.hpp"
#include "corvane/sync_contracts/git_revision.hpp"

namespace corvane::host_services {
namespace {

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<AccountError> failure(AccountError error) { return std::unexpected(error); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The challenge's text lives in a plain string inside the request; it is wiped on every path.
struct WipedStartRequest {
  StartRequest request;
  ~WipedStartRequest() {
    if (request.code_challenge) platform::wipe_string(*request.code_challenge);
  }
};

}  // namespace

// The generation must come from begin_sign_in, since release hands it back to finish_sign_in to
// empty that slot.
SignInAttempt::SignInAttempt(const AccountService& service, std::uint64_t generation,
                             platform::CancelFlag cancel)
    : client_(service.client()),
      clock_(service.clock()),
      cancel_(std::move(cancel)),
      pending_(service.pending()),
      generation_(generation) {}

SignInAttempt& SignInAttempt::operator=(SignInAttempt&& other) noexcept {
  if (this != &other) {
    // The attempt being overwritten gives up its own slot and lock before it takes over the
    // other's. Without the self-check above, assigning an attempt to itself would end it.
    release();
    vault_ = std::move(other.vault_);
    prompt_ = std::move(other.prompt_);
    grant_ = std::move(other.grant_);
    locked_ = std::move(other.locked_);
    // A moved-from optional still counts as holding a value, so it is emptied by hand and other no
    // longer appears to own the lock.
    other.locked_.reset();
    client_ = std::move(other.client_);
    clock_ = std::move(other.clock_);
    cancel_ = std::move(other.cancel_);
    pending_ = std::move(other.pending_);
    generation_ = other.generation_;
    deadline_ = other.deadline_;
    finished_ = other.finished_;
  }
  return *this;
}

SignInAttempt::~SignInAttempt() { release(); }

void SignInAttempt::release() noexcept {
  // The lock first: a sign-in that follows finds the vault free once it holds the slot.
  locked_.reset();
  if (pending_) pending_->finish_sign_in(generation_);
  // With the pointer cleared, a second release, such as the destructor's after an assignment,
  // finishes nothing twice.
  pending_.reset();
  grant_.state.wipe();
  grant_.code_verifier.wipe();
  vault_ = VaultRecord{};
}

// Accepts only a loopback address with an explicit port and the path "/callback". For port 49152,
// cutting the prefix leaves "49152/callback", and cutting the suffix leaves "49152". The name
// localhost is refused.
std::expected<void, AccountError> check_redirect_uri(std::string_view redirect_uri) {
  constexpr std::string_view suffix = "/callback";
  std::string_view rest;
  if (redirect_uri.starts_with("http://127.0.0.1:")) {
    rest = redirect_uri.substr(17);
  } else if (redirect_uri.starts_with("http://[::1]:")) {
    rest = redirect_uri.substr(13);
  } else {
    return failure(AccountError::InvalidLoginRequest);
  }
  if (!rest.ends_with(suffix)) return failure(AccountError::InvalidLoginRequest);
  const std::string_view port = rest.substr(0, rest.size() - suffix.size());
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The port must be written exactly as the number prints: "080" parses as 80 but is refused, as
  // are 0, an empty port and 65536, which doesn't fit the type.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
      std::to_string(value) != port) {
    return failure(AccountError::InvalidLoginRequest);
  }
  return {};
}

// Checks the request before a slot or lock is taken. The device name must be valid UTF-8 without
// control characters or white space at its ends, and its length is counted in code points, so "é"
// is one character although it takes two bytes.
std::expected<void, AccountError> check_login_request(const LoginRequest& request) {
  const std::string& name = request.device_name;
  if (name.empty() || !base::is_valid_utf8(name) || base::trim_unicode_white_space(name) != name) {
    return failure(AccountError::InvalidLoginRequest);
  }
  std::size_t characters = 0;
  for (std::size_t position = 0; position < name.size();) {
    const auto c = base::decode_utf8_at(name, position);
    if (!c || is_control(*c)) return failure(AccountError::InvalidLoginRequest);
    ++characters;
  }
  if (characters > k_device_name_max_characters) {
    return failure(AccountError::InvalidLoginRequest);
  }
  if (request.platform != "windows" && request.platform != "macos" && request.platform != "linux") {
    return failure(AccountError::InvalidLoginRequest);
  }
  if (request.language != "zh-CN" && request.language != "en") {
    return failure(AccountError::InvalidLoginRequest);
  }
  return {};
}

// A browser sign-in has no device code, user code or polling interval, so a reply that carries one
// of them doesn't fit the request and is refused.
std::expected<void, AccountError> check_start_reply(const StartResponse& reply) {
  if (!sync_contracts::is_lower_hex(reply.request_id, 64) || reply.expires_in == 0 ||
      reply.expires_in > k_start_expiry_max_seconds || reply.device_code || reply.user_code ||
      reply.interval != 0) {
    return failure(AccountError::InvalidResponse);
  }
  return {};
}

// Creates a vault only when none is stored; a read error is returned, so an unreadable vault is
// never overwritten here. The new installation key is stored before it is used, so later attempts
// send the same one.
std::expected<VaultRecord, AccountError> load_or_create_vault(const LockedSession& locked,
                                                              const AccountClock& clock) {
  std::optional<VaultRecord> stored = CORVANE_TRY(locked.read_vault());
  if (stored) return std::move(*stored);
  VaultRecord vault;
  vault.installation_key = clock.random_secret();
  if (!is_canonical_token(vault.installation_key.view())) {
    return failure(AccountError::CredentialsInvalid);
  }
  CORVANE_TRY(locked.write_vault(vault));
  return vault;
}

// Checks a grant and turns its lifetimes into end times; sign-in and renewal both use it. The
// profile is left empty for the caller to fill. With now 1000 and lifetimes of 600 and 3600, if
// the limits allow them, the ends are 1600 and 4600.
std::expected<SessionRecord, AccountError> session_from_grant(const DeviceGrant& grant,
                                                              std::uint64_t now) {
  if (!sync_contracts::is_lower_hex(grant.account_id, 64) ||
      !sync_contracts::is_lower_hex(grant.device_id, 32) ||
      !is_canonical_token(grant.access_token.view()) ||
      !is_canonical_token(grant.refresh_token.view()) || grant.expires_in == 0 ||
      grant.expires_in > k_access_lifetime_max_seconds ||
      grant.refresh_expires_in < grant.expires_in ||
      grant.refresh_expires_in > k_refresh_lifetime_max_seconds ||
      now > k_max - grant.refresh_expires_in) {
    return failure(AccountError::InvalidResponse);
  }
  SessionRecord session;
  session.account_id = grant.account_id;
  session.device_id = grant.device_id;
  session.access = grant.access_token;
  session.refresh = grant.refresh_token;
  session.access_valid_until = now + grant.expires_in;
  session.refresh_valid_until = now + grant.refresh_expires_in;
  return session;
}

// Makes the secrets for one attempt. The service first sees only the challenge, the base64url form
// of the verifier's SHA-256 hash; the verifier itself is sent with the code, which ties the
// exchange to whoever started the sign-in.
std::expected<SignInAttempt, AccountError> run_login_flow(const AccountService& service,
                                                          const LoginRequest& request,
                                                          std::string_view redirect_uri,
                                                          const platform::CancelFlag& cancel) {
  CORVANE_TRY(check_redirect_uri(redirect_uri));
  LoginChallenge challenge;
  challenge.redirect_uri = std::string(redirect_uri);
  challenge.state = service.clock()->random_secret();
  challenge.code_verifier = service.clock()->random_secret();
  base::Sha256Digest digest = base::sha256(challenge.code_verifier.view());
  challenge.code_challenge = platform::SecretText(base64url_encode(digest));
  platform::wipe_bytes(digest.data(), digest.size());
  return login_flow_steps(service, request, std::move(challenge), cancel);
}

// Claims the slot, then the lock, asks the service to start a login and publishes the prompt. The
// returned attempt owns both, so the caller must keep it alive until the sign-in ends.
std::expected<SignInAttempt, AccountError> login_flow_steps(const AccountService& service,
                                                            const LoginRequest& request,
                                                            LoginChallenge challenge,
                                                            const platform::CancelFlag& cancel) {
  CORVANE_TRY(check_login_request(request));
  const auto cancelled = [&cancel] { return cancel && cancel->load(); };
  if (cancelled()) return failure(AccountError::LoginCancelled);
  const std::uint64_t generation =
      CORVANE_TRY(service.pending()->begin_sign_in(cancel, AuthorizationMode::browser));
  // From here the attempt's release empties the slot and the lock on every failure.
  SignInAttempt attempt(service, generation, cancel);
  attempt.locked_.emplace(CORVANE_TRY(service.sessions().lock_session()));
  attempt.vault_ = CORVANE_TRY(load_or_create_vault(*attempt.locked_, *attempt.clock_));
  if (cancelled()) return failure(AccountError::LoginCancelled);

  WipedStartRequest start;
  start.request.mode = AuthorizationMode::browser;
  start.request.installation_key = attempt.vault_.installation_key;
  start.request.device_name = request.device_name;
  start.request.platform = request.platform;
  start.request.language = request.language;
  std::string challenge_text;
  // Reserving the full size keeps append from reallocating, which would leave an unwiped copy of
  // the text in freed memory.
  challenge_text.reserve(challenge.code_challenge.view().size());
  challenge_text.append(challenge.code_challenge.view());
  start.request.code_challenge = std::move(challenge_text);
  start.request.redirect_uri = challenge.redirect_uri;
  start.request.state = challenge.state;
  // Both clocks are read before the request, so the time it takes counts against the expiry. Unix
  // time gives the expiry in the prompt, elapsed time gives the attempt's own deadline.
  const std::uint64_t now_s = attempt.clock_->unix_time_now();
  const std::uint64_t now_ms = attempt.clock_->elapsed_millis();
  auto started = attempt.client_->start_login(start.request);
  // A stop asked for while the service was being asked is the user's answer, whatever the
  // request came to: a service that did not answer is no failure of a sign-in the user ended.
  if (cancelled()) return failure(AccountError::LoginCancelled);
  if (!started) return failure(started.error());
  const StartResponse& reply = *started;
  CORVANE_TRY(check_start_reply(reply));

  // The test against k_max / 1000 comes before the multiplication, so the product in the last test
  // can't wrap.
  if (now_s > k_max - reply.expires_in || reply.expires_in > k_max / 1000 ||
      now_ms > k_max - reply.expires_in * 1000) {
    return failure(AccountError::InvalidResponse);
  }
  // With now_ms 5000 and expires_in 600 the deadline is 605000.
  attempt.deadline_ = now_ms + reply.expires_in * 1000;
  // The address that was checked, as the URL parser writes it, is what the view shows and
  // what the browser gets.
  auto address = Url::parse(reply.authorization_uri);
  if (!address) return failure(AccountError::InvalidResponse);
  attempt.prompt_ = SignInPrompt{address->serialize(), reply.user_code, now_s + reply.expires_in,
                                 reply.interval, AuthorizationMode::browser};
  attempt.grant_ = BrowserGrant{std::move(challenge.redirect_uri), std::move(challenge.state),
                                std::move(challenge.code_verifier)};
  CORVANE_TRY(service.pending()->publish_prompt(generation, attempt.prompt_));
  return attempt;
}

// Guards each later step. Cancellation is tested first, so a user who stopped the sign-in sees
// that and not an expiry. A finished attempt can't be used again, and the deadline itself already
// counts as expired.
std::expected<void, AccountError> check_attempt_open(const SignInAttempt& attempt) {
  if (attempt.cancelled()) return failure(AccountError::LoginCancelled);
  if (attempt.finished_) return failure(AccountError::LoginRequired);
  if (attempt.clock_->elapsed_millis() >= attempt.deadline_) {
    return failure(AccountError::AuthorizationExpired);
  }
  return {};
}

std::expected<void, AccountError> open_login_page(SignInAttempt& attempt,
                                                  const BrowserOpener& opener) {
  CORVANE_TRY(check_attempt_open(attempt));
  // The opener's outcome is recorded in the pending state, not returned as an error of its own;
  // the attempt stays open, and reopen_login_page can try again.
  const auto outcome = opener.open_authorization_url(attempt.prompt_.authorization_address);
  return attempt.pending_->record_browser_outcome(attempt.generation_, outcome);
}

// Takes the attempt by value, so slot and lock are released when this call is over, whether it
// succeeds or fails.
std::expected<SignedInDevice, AccountError> complete_browser_login(SignInAttempt attempt,
                                                                   CallbackListener& listener) {
  CORVANE_TRY(check_attempt_open(attempt));
  // The code can arrive only at the address the service was given, so a listener on another one is
  // refused before any waiting.
  if (listener.redirect_uri() != attempt.grant_.redirect_uri) {
    return failure(AccountError::InvalidLoginRequest);
  }
  const std::uint64_t now = attempt.clock_->elapsed_millis();
  // The clock is read again after the check above, so the deadline may have just passed; the test
  // keeps the unsigned difference from wrapping.
  const std::uint64_t remaining = now >= attempt.deadline_ ? 0 : attempt.deadline_ - now;
  // Rounds up to whole seconds: 1500 ms left gives 2, 1000 gives 1 and 0 gives 0. The wait can
  // thus outlast the deadline by less than a second, and exchange_and_store checks it again.
  const std::uint64_t timeout = remaining / 1000 + (remaining % 1000 != 0 ? 1 : 0);
  platform::SecretText code = CORVANE_TRY(wait_for_callback(
      listener, attempt.grant_.state.view(), timeout, attempt.cancel_, *attempt.clock_));
  if (!is_canonical_token(code.view())) return failure(AccountError::InvalidResponse);
  const ExchangeRequest request{AuthorizationMode::browser, std::move(code),
                                attempt.grant_.code_verifier};
  return exchange_and_store(attempt, request);
}

std::expected<SignedInDevice, AccountError> exchange_and_store(SignInAttempt& attempt,
                                                               const ExchangeRequest& request) {
  CORVANE_TRY(check_attempt_open(attempt));
  // Stored before the code is sent, so that a crash or a lost reply shows up later as
  // ExchangeInterrupted. If this write fails, nothing is sent and the attempt is over.
  attempt.vault_.exchange_pending = true;
  if (auto written = attempt.locked_->write_vault(attempt.vault_); !written) {
    attempt.finished_ = true;
    return failure(written.error());
  }
  // Taken before the request, so the stored end times lean early, not late.
  const std::uint64_t now = attempt.clock_->unix_time_now();
  auto grant = attempt.client_->exchange_code(request);
  // Set whatever the answer was: a code is sent only once.
  attempt.finished_ = true;
  if (!grant) {
    const AccountError error = grant.error();
    // A definite refusal: nothing was exchanged, so nothing is left interrupted.
    if (error == AccountError::LoginRequired || error == AccountError::AuthorizationExpired ||
        error == AccountError::AuthorizationDenied ||
        error == AccountError::AuthorizationRateLimited) {
      // A session from before this attempt is still in vault_ and is kept. After other errors, or
      // a grant that fails its checks, the stored flag stays, since the service may have carried
      // out the exchange.
      attempt.vault_.exchange_pending = false;
      CORVANE_TRY(attempt.locked_->write_vault(attempt.vault_));
    }
    return failure(error);
  }
  SessionRecord session = CORVANE_TRY(session_from_grant(*grant, now));
  SignedInDevice device{session.account_id, session.device_id};
  attempt.vault_.session = std::move(session);
  attempt.vault_.exchange_pending = false;
  // A new login is what this flag asks for, so it is cleared together with storing the new
  // session.
  attempt.vault_.reauthentication_required = false;
  CORVANE_TRY(attempt.locked_->write_vault(attempt.vault_));
  return device;
}

// Only makes the request. The attempt ends when its own code next looks at the cancel state, and
// its release then frees the slot and the lock.
bool cancel_login_attempt(const AccountService& service) {
  return service.pending()->request_sign_in_cancel();
}

std::expected<void, AccountError> reopen_login_page(const AccountService& service,
                                                    const BrowserOpener& opener) {
  // Generation and view come from one snapshot, so the outcome recorded below is tied to the
  // attempt whose address was opened.
  const auto [generation, view] = service.pending()->snapshot_sign_in();
  if (view.phase != SignInPhase::waiting || !view.prompt || view.cancel_requested) {
    return failure(AccountError::InvalidLoginRequest);
  }
  // Compares Unix time because the prompt holds its expiry in that form; the attempt's
  // elapsed-time deadline isn't part of the view.
  if (service.clock()->unix_time_now() >= view.prompt->expires_at) {
    return failure(AccountError::AuthorizationExpired);
  }
  const auto outcome = opener.open_authorization_url(view.prompt->authorization_address);
  return service.pending()->record_browser_outcome(generation, outcome);
}

}  // namespace corvane::host_services
