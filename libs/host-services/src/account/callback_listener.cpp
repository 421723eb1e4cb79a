/*
 * Receives the browser's redirect at the end of a sign-in on a loopback port.
 * bind_callback_listener picks the port and builds the redirect address from it; wait_for_callback
 * then polls for connections, reads one request at a time, lets parse_callback_request judge it
 * and answers with a page. A code or a denial ends the wait, while unrecognized requests are
 * answered and the wait goes on.
 */
#include "corvane/host_services/account/callback_listener.hpp"

#include <algorithm>
#include <thread>

namespace corvane::host_services {
namespace {

constexpr std::string_view k_request_end = "\r\n\r\n";

// The request of one connection, whole, or empty when none came in time or within the limit.
platform::SecretBuffer read_request(platform::LoopbackConnection& connection) {
  platform::SecretBuffer request(k_callback_request_limit);
  const auto deadline = std::chrono::steady_clock::now() + k_callback_io_timeout;
  char piece[k_callback_read_piece];
  bool complete = false;
  while (!request.full() && std::chrono::steady_clock::now() < deadline) {
    // Never asks for more than the buffer has left, so the append below can't exceed the limit.
    const std::size_t want = std::min(k_callback_read_piece, request.capacity() - request.size());
    auto got = connection.read_some(piece, want);
    if (!got || *got == 0) break;
    request.append(std::string_view(piece, *got));
    // The whole buffer is searched, because the blank line may be split across two reads.
    if (request.size() >= 4 && request.view().find(k_request_end) != std::string_view::npos) {
      complete = true;
      break;
    }
  }
  platform::wipe_bytes(piece, sizeof piece);
  // A partial request is dropped, and the caller takes an empty buffer as not recognized.
  if (!complete) request.clear();
  return request;
}

}  // namespace

std::expected<CallbackListener, AccountError> bind_callback_listener(std::string_view language) {
  auto listener = platform::LoopbackListener::bind_any_port();
  if (!listener) return std::unexpected(AccountError::ServiceUnavailable);
  // The port is known only after binding, and must be read before the listener is moved below.
  std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  return CallbackListener(std::move(*listener), std::move(redirect),
                          callback_page_language(language));
}

std::expected<platform::SecretText, AccountError> wait_for_callback(
    CallbackListener& listener, std::string_view expected_state, std::uint64_t timeout_seconds,
    const platform::CancelFlag& cancel, const AccountClock& clock) {
  // The cap comes before the multiplication, so a huge timeout can't overflow it. The next lines
  // clamp the sum in the same spirit.
  const std::uint64_t wait = std::min(timeout_seconds, k_callback_max_wait_seconds) * 1000;
  const std::uint64_t start = clock.elapsed_millis();
  const std::uint64_t deadline = start > UINT64_MAX - wait ? UINT64_MAX : start + wait;
  for (;;) {
    // Cancel and deadline are checked between connections only; a read in progress first runs to
    // its own timeout.
    if (cancel && cancel->load()) return std::unexpected(AccountError::LoginCancelled);
    if (clock.elapsed_millis() >= deadline) {
      return std::unexpected(AccountError::AuthorizationExpired);
    }
    auto accepted = listener.listener_.accept_pending();
    if (!accepted) return std::unexpected(AccountError::ServiceUnavailable);
    if (!*accepted) {
      std::this_thread::sleep_for(k_callback_poll_interval);
      continue;
    }
    platform::LoopbackConnection connection = std::move(**accepted);
    // A peer from elsewhere is dropped without an answer.
    if (!connection.peer_is_loopback()) continue;
    if (!connection.set_blocking(k_callback_io_timeout, k_callback_io_timeout)) {
      return std::unexpected(AccountError::ServiceUnavailable);
    }
    platform::SecretBuffer request = read_request(connection);
    CallbackOutcome outcome =
        request.empty()
            ? CallbackOutcome::not_recognized()
            : parse_callback_request(request.view(), listener.redirect_uri(), expected_state);
    // The buffer is emptied before the page is sent, as it may hold the code and state.
    request.clear();
    // A page that cannot be written changes nothing: the outcome stands.
    (void)connection.write_all(render_callback_page(outcome.kind, listener.language()));
    switch (outcome.kind) {
      case CallbackOutcome::Kind::code:
        return std::move(outcome.code);
      case CallbackOutcome::Kind::denied:
        return std::unexpected(AccountError::AuthorizationDenied);
      case CallbackOutcome::Kind::not_recognized:
        // Stray requests don't extend the deadline, which was fixed before the loop.
        break;
    }
  }
}

}  // namespace corvane::host_services
