// The loopback listener that a browser sign-in waits on: bound to 127.0.0.1 with a port the
// system picks, its address "http://127.0.0.1:<port>/callback" is the redirect that the
// sign-in gives the service.
//
// `wait_for_callback` polls it every 25 ms on the sign-in's own thread (no thread of its own),
// reading the cancel flag before every accept. Each connection from the loopback interface is
// read for at most 250 ms and 4,096 bytes, answered with one page and closed; connections from
// anywhere else are closed unanswered. Only a request that passes `parse_callback_request` ends
// the wait. The listener belongs to the sign-in's thread; the cancel flag may be set from any.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/host_services/account/account_clock.hpp"
#include "corvane/host_services/account/account_error.hpp"
#include "corvane/host_services/account/callback_page.hpp"
#include "corvane/platform/net/loopback_listener.hpp"
#include "corvane/platform/process/run_owned_process.hpp"

namespace corvane::host_services {

inline constexpr std::chrono::milliseconds k_callback_poll_interval{25};
inline constexpr std::chrono::milliseconds k_callback_io_timeout{250};
inline constexpr std::size_t k_callback_request_limit = 4096;
inline constexpr std::size_t k_callback_read_piece = 512;
inline constexpr std::uint64_t k_callback_max_wait_seconds = 600;

class CallbackListener {
 public:
  const std::string& redirect_uri() const { return redirect_uri_; }
  CallbackPageLanguage language() const { return language_; }

 private:
  friend std::expected<CallbackListener, AccountError> bind_callback_listener(std::string_view);
  friend std::expected<platform::SecretText, AccountError> wait_for_callback(
      CallbackListener&, std::string_view, std::uint64_t, const platform::CancelFlag&,
      const AccountClock&);
  CallbackListener(platform::LoopbackListener listener, std::string redirect_uri,
                   CallbackPageLanguage language)
      : listener_(std::move(listener)),
        redirect_uri_(std::move(redirect_uri)),
        language_(language) {}

  platform::LoopbackListener listener_;
  std::string redirect_uri_;
  CallbackPageLanguage language_;
};

// The listener for a sign-in in `language` (its page Chinese exactly for "zh-CN"), or
// "account_service_unavailable" when no socket could be bound.
std::expected<CallbackListener, AccountError> bind_callback_listener(std::string_view language);

// The code of the first valid callback whose state is `expected_state`: "account_login_cancelled"
// once the flag is set, "account_authorization_expired" after `timeout_seconds` (at most 600) on
// the clock's monotonic time, "account_authorization_denied" for the user's refusal,
// "account_service_unavailable" when the socket fails.
std::expected<platform::SecretText, AccountError> wait_for_callback(
    CallbackListener& listener, std::string_view expected_state, std::uint64_t timeout_seconds,
    const platform::CancelFlag& cancel, const AccountClock& clock);

}  // namespace corvane::host_services
