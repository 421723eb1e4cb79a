/*
 * Exercises the loopback callback that ends a browser sign-in, from raw HTTP bytes up to a
 * listener on a real socket. The first tests feed request text to the parser, the form decoder and
 * the page renderer without any network. The later ones bind a CallbackListener, run
 * wait_for_callback on a second thread and play the browser with blocking sockets on the test
 * thread. Both threads share the listener, the cancel flag and a stepped clock, so a ten-minute
 * time-out need not be waited out. A test that moves the clock must first know that the wait has
 * read it, which is what started_wait waits for.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/account_test_service.hpp"
#include "corvane/base/hex.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/host_services/account/callback_listener.hpp"
#include "corvane/host_services/account/callback_page.hpp"
#include "corvane/host_services/account/callback_request.hpp"

namespace corvane::host_services {
namespace sign_in_callback_test {

using namespace std::chrono_literals;
using testing::random_token;
using Kind = CallbackOutcome::Kind;

constexpr std::string_view k_redirect = "http://127.0.0.1:54321/callback";

// `extra` is pasted between the Host and Accept lines, so a caller must end it with its own \r\n;
// without that it would run into the Accept line.
std::string request_for(const std::string& target, const std::string& host = "127.0.0.1:54321",
                        const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
         "Accept: text/html\r\n\r\n";
}

TEST(CallbackHostValuesTest, CollectsEveryHostLineInOrder) {
  struct Case {
    std::string request;
    std::vector<std::string> expected;
  };
  // The name matches in any letter case and blanks around the value are dropped, but a blank
  // before the name or before the colon means the line is no Host line. Repeated lines are kept
  // apart, so the caller can tell two hosts from one.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: a:1\r\n\r\n", {"a:1"}},
      {"GET / HTTP/1.1\r\nHOST:\t a:1  \r\n\r\n", {"a:1"}},
      {"GET / HTTP/1.1\r\n Host: a:1\r\n\r\n", {}},
      {"GET / HTTP/1.1\r\nHost : a:1\r\n\r\n", {}},
      {"GET / HTTP/1.1\r\nhost: a\r\nX: y\r\nHost: b\r\n\r\n", {"a", "b"}},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(callback_host_values(c.request), c.expected) << c.request;
}

TEST(ParseCallbackRequestTest, AcceptsOnlyTheExactCallback) {
  const std::string state = random_token();
  const std::string code = random_token();
  struct Case {
    std::string name;
    std::string request;
    Kind expected;
  };
  std::string escaped_code;
  // Escapes every character, even those that need no escape, so this case passes only if the value
  // is decoded before it is judged and returned.
  for (char c : code) escaped_code += "%" + base::to_hex(std::string_view(&c, 1));
  // Most refused cases change one thing in a request that would otherwise pass, so each pins one
  // rule. A second Host line is refused even when it repeats the right value, and the stray \xff
  // comes after the blank line, so the UTF-8 check covers more than the headers. The case that
  // edits the last character relies on a 43-character token: index 42 is swapped for 'A', or for
  // 'B' if it already was 'A', so it is sure to differ.
  const std::vector<Case> cases = {
      {"state and code", request_for("/callback?state=" + state + "&code=" + code), Kind::code},
      {"the other order", request_for("/callback?code=" + code + "&state=" + state), Kind::code},
      {"HOST in capitals",
       "GET /callback?state=" + state + "&code=" + code +
           " HTTP/1.1\r\nHOST: 127.0.0.1:54321\r\n\r\n",
       Kind::code},
      {"percent escapes", request_for("/callback?state=" + state + "&code=" + escaped_code),
       Kind::code},
      {"a refusal", request_for("/callback?error=access_denied&state=" + state), Kind::denied},
      {"another error", request_for("/callback?error=server_error&state=" + state),
       Kind::not_recognized},
      {"a third pair", request_for("/callback?state=" + state + "&code=" + code + "&x=1"),
       Kind::not_recognized},
      {"a space before the colon",
       "GET /callback?state=" + state + "&code=" + code +
           " HTTP/1.1\r\nHost : 127.0.0.1:54321\r\n\r\n",
       Kind::not_recognized},
      {"two Host lines",
       request_for("/callback?state=" + state + "&code=" + code, "127.0.0.1:54321",
                   "Host: 127.0.0.1:54321\r\n"),
       Kind::not_recognized},
      {"localhost", request_for("/callback?state=" + state + "&code=" + code, "localhost:54321"),
       Kind::not_recognized},
      {"no Host", "GET /callback?state=" + state + "&code=" + code + " HTTP/1.1\r\n\r\n",
       Kind::not_recognized},
      {"a wrong state", request_for("/callback?state=" + random_token() + "&code=" + code),
       Kind::not_recognized},
      {"a state differing in its last character",
       request_for("/callback?state=" + state.substr(0, 42) + (state[42] == 'A' ? "B" : "A") +
                   "&code=" + code),
       Kind::not_recognized},
      {"a shorter state", request_for("/callback?state=" + state.substr(1) + "&code=" + code),
       Kind::not_recognized},
      {"a padded code", request_for("/callback?state=" + state + "&code=" + code + "="),
       Kind::not_recognized},
      {"state twice", request_for("/callback?state=" + state + "&state=" + state + "&code=" + code),
       Kind::not_recognized},
      {"a slash after callback", request_for("/callback/?state=" + state + "&code=" + code),
       Kind::not_recognized},
      {"a fragment", request_for("/callback?state=" + state + "&code=" + code + "#x"),
       Kind::not_recognized},
      {"POST",
       "POST /callback?state=" + state + "&code=" + code +
           " HTTP/1.1\r\nHost: 127.0.0.1:54321\r\n\r\n",
       Kind::not_recognized},
      {"HTTP/1.0",
       "GET /callback?state=" + state + "&code=" + code +
           " HTTP/1.0\r\nHost: 127.0.0.1:54321\r\n\r\n",
       Kind::not_recognized},
      {"two spaces after the method",
       "GET  /callback?state=" + state + "&code=" + code +
           " HTTP/1.1\r\nHost: 127.0.0.1:54321\r\n\r\n",
       Kind::not_recognized},
      {"not UTF-8", request_for("/callback?state=" + state + "&code=" + code) + "\xff",
       Kind::not_recognized},
  };
  for (const auto& c : cases) {
    const CallbackOutcome outcome = parse_callback_request(c.request, k_redirect, state);
    EXPECT_EQ(outcome.kind, c.expected) << c.name;
    if (outcome.kind == Kind::code) {
      // For the escaped case this compares against the plain code, which shows that the decoded
      // value is handed out.
      EXPECT_EQ(outcome.code.view(), code) << c.name;
    }
  }
}

TEST(ParseFormPairsTest, DecodesAsBrowsersEncode) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // An empty piece between two ampersands is skipped, while "c" without an equals sign gives an
  // empty value and "=e" an empty name. A plus becomes a space, %41 becomes A, and the malformed
  // %zz stays as written.
  EXPECT_EQ(parse_form_pairs("a=1&&b=x+y&c&d=%41%zz&=e"),
            (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A%zz"}, {"", "e"}}));
  // The lone byte FF is not valid UTF-8, so it comes out as U+FFFD, whose encoding is the three
  // bytes EF BF BD.
  EXPECT_EQ(parse_form_pairs("n=%FF"), (Pairs{{"n", "\xEF\xBF\xBD"}}));
  EXPECT_TRUE(parse_form_pairs("").empty());
}

TEST(CallbackPageTest, CarriesItsTextsAndAPolicyThatAllowsOnlyItsOwnScriptAndStyle) {
  // The hashes of the two texts, computed independently of this code.
  EXPECT_EQ(callback_page_script().size(), 48u);
  EXPECT_EQ(callback_page_style().size(), 583u);
  // A browser runs an inline script or style only if its hash matches the policy. Any edit to
  // either text therefore needs the matching hash here changed too, along with the size above if
  // the length moved.
  const std::string policy =
      "Content-Security-Policy: default-src 'none'; script-src "
      "'sha256-Oj8NXtozZZU1PH1L/FDvoCP7UnpoyvCXDljdREP+QVY='; style-src "
      "'sha256-4bI+zL83oFNWNvZ2Fbrs8+DeWS4SALHzKewabpMgNno='; base-uri 'none'; form-action "
      "'none'; frame-ancestors 'none'\r\n";
  struct Case {
    // An empty outcome and not_recognized both lead to the 400 page.
    std::optional<Kind> outcome;
    CallbackPageLanguage language;
    std::string status;
    std::string title;
  };
  const std::vector<Case> cases = {
      {Kind::code, CallbackPageLanguage::english, "200 OK", "Sign-in authorized"},
      {Kind::code, CallbackPageLanguage::chinese, "200 OK", "登录授权已确认"},
      {Kind::denied, CallbackPageLanguage::english, "200 OK", "Sign-in denied"},
      {Kind::denied, CallbackPageLanguage::chinese, "200 OK", "已拒绝登录"},
      {std::nullopt, CallbackPageLanguage::english, "400 Bad Request",
       "Sign-in request not recognized"},
      {Kind::not_recognized, CallbackPageLanguage::chinese, "400 Bad Request", "无法确认登录请求"},
  };
  for (const auto& c : cases) {
    const std::string page = render_callback_page(c.outcome, c.language);
    // The header block ends at the first blank line. Keeping two more characters leaves the last
    // header its \r\n, and skipping four starts the body after the blank line. The assertion has
    // to come first, since adding to npos would wrap round to a small offset.
    const std::size_t split = page.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string head = page.substr(0, split + 2);
    const std::string body = page.substr(split + 4);
    // The whole head is compared, so an added, missing or reordered header fails. Content-Length
    // counts bytes, which matters for the Chinese pages, where one character takes three bytes in
    // UTF-8.
    EXPECT_EQ(head, "HTTP/1.1 " + c.status +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
                        "no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: "
                        "nosniff\r\n" +
                        policy + "Connection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n");
    const std::string lang = c.language == CallbackPageLanguage::chinese ? "zh-CN" : "en";
    EXPECT_TRUE(body.starts_with("<!doctype html><html lang=\"" + lang +
                                 "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                                 "content=\"width=device-width, initial-scale=1\"><title>" +
                                 c.title + "</title><script>"))
        << body;
    EXPECT_NE(body.find("<h1>" + c.title + "</h1>"), std::string::npos);
    EXPECT_TRUE(body.ends_with("</small></main></body></html>"));
  }
  EXPECT_EQ(callback_page_language("zh-CN"), CallbackPageLanguage::chinese);
  // Only the exact tag selects Chinese; another letter case, a longer tag or an empty one falls
  // back to English.
  for (const char* other : {"zh-cn", "zh-CN-x", "en", ""}) {
    EXPECT_EQ(callback_page_language(other), CallbackPageLanguage::english) << other;
  }
}

// A clock whose monotonic time the test sets.
class SteppedClock final : public AccountClock {
 public:
  std::uint64_t elapsed_millis() const override {
    reads.fetch_add(1);
    return now.load();
  }
  // Atomic because the test thread sets it while the waiting thread reads it. Expected times below
  // are written as this start value plus milliseconds.
  mutable std::atomic<std::uint64_t> now{1000};
  // Counts the calls to elapsed_millis, so that another thread can see that a reading was made;
  // mutable because that method is const.
  mutable std::atomic<std::uint64_t> reads{0};
};

// What a browser does with the callback address: one request, then the whole answer.
std::string browse(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket call ends here too, as connect refuses the descriptor -1. The text returned
  // cannot pass for an HTTP status line, so the caller's check fails visibly.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  // An empty request leaves the connection open and silent. MSG_NOSIGNAL turns a write to a closed
  // peer into an error instead of a SIGPIPE that would kill the test process.
  if (!request.empty()) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reads until the peer closes or an error occurs, so browse returns only once the listener has
  // let go of the connection.
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

std::uint16_t port_of(const CallbackListener& listener) {
  const std::string& uri = listener.redirect_uri();
  return static_cast<std::uint16_t>(std::stoi(uri.substr(17, uri.size() - 17 - 9)));
}

class CallbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = bind_callback_listener("en");
    ASSERT_TRUE(bound);
    listener_.emplace(std::move(*bound));
    host_ = listener_->redirect_uri().substr(7, listener_->redirect_uri().size() - 16);
  }

  // The seconds are counted on clock_, which stands still unless a test moves it, so the default
  // never runs out by itself. The thread uses members of the fixture; a future from std::async
  // blocks in its destructor until the thread is done, so one held in a test body cannot outlive
  // them.
  std::future<std::expected<platform::SecretText, AccountError>> wait(std::uint64_t seconds = 600) {
    return std::async(std::launch::async, [this, seconds] {
      return wait_for_callback(*listener_, state_, seconds, cancel_, clock_);
    });
  }
  // A wait whose start time is taken: the clock may move only after this, however late the
  // waiting thread began.
  std::future<std::expected<platform::SecretText, AccountError>> started_wait(
      std::uint64_t seconds) {
    // Sampled before the launch; a thread that read the clock at once would otherwise go unnoticed
    // and the loop would run to its limit.
    const std::uint64_t before = clock_.reads.load();
    auto waiting = wait(seconds);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (clock_.reads.load() == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    // Not an ASSERT, because those can only be used in functions that return void.
    EXPECT_NE(clock_.reads.load(), before) << "the wait never read its clock";
    return waiting;
  }

  std::string callback(const std::string& query) {
    return request_for("/callback?" + query, host_);
  }

  std::optional<CallbackListener> listener_;
  std::string host_;
  std::string state_ = random_token();
  platform::CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  SteppedClock clock_;
};

TEST_F(CallbackListenerTest, TheRedirectIsTheListenersOwnLoopbackAddress) {
  EXPECT_TRUE(listener_->redirect_uri().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(listener_->redirect_uri().ends_with("/callback"));
  EXPECT_NE(port_of(*listener_), 0);
  // Binds a second listener while the fixture's own is still open.
  EXPECT_EQ(bind_callback_listener("zh-CN")->language(), CallbackPageLanguage::chinese);
}

TEST_F(CallbackListenerTest, BadRequestsGetThe400PageAndTheWaitGoesOnUntilAValidOne) {
  auto waiting = wait();
  const std::uint16_t port = port_of(*listener_);
  const std::string code = random_token();
  EXPECT_TRUE(browse(port, callback("state=" + random_token() + "&code=" + code))
                  .starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // A connection that sends nothing is answered after the read time-out.
  EXPECT_TRUE(browse(port, "").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // This text has no line break at all, so no request line can be found in it.
  EXPECT_TRUE(browse(port, std::string(4096, 'x')).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // After three bad requests the result must still be open; had one of them ended the wait, the
  // future would be ready.
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  const std::string page = browse(port, callback("code=" + code + "&state=" + state_));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Sign-in authorized"), std::string::npos);
  auto result = waiting.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->view(), code);
}

TEST_F(CallbackListenerTest, TheUsersRefusalEndsTheWait) {
  auto waiting = wait();
  const std::string page =
      browse(port_of(*listener_), callback("error=access_denied&state=" + state_));
  EXPECT_NE(page.find("Sign-in denied"), std::string::npos);
  // A refusal that carries the right state is a final answer, unlike the bad requests above, which
  // leave the wait running.
  EXPECT_EQ(waiting.get().error(), AccountError::AuthorizationDenied);
}

TEST_F(CallbackListenerTest, ACancelEndsTheWaitAtTheNextPoll) {
  auto waiting = wait();
  // Gives the thread time to get into its wait. The clock is not moved, so a time-out cannot be
  // what ends it.
  std::this_thread::sleep_for(50ms);
  cancel_->store(true);
  // Bounded by the poll interval; the generous limit only guards against a hang.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), AccountError::LoginCancelled);
}

TEST_F(CallbackListenerTest, TheWaitEndsAtItsTimeoutWhichIsAtMostTenMinutes) {
  auto waiting = started_wait(900);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  // The wait asked for 900 seconds but is over at 600, which shows the cap.
  clock_.now = 1000 + 600'000;
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), AccountError::AuthorizationExpired);

  // The clock must go back before the next wait starts, as that wait counts from what it reads
  // first.
  clock_.now = 1000;
  auto short_wait = started_wait(2);
  // Two seconds from 1000 end at 3000. At 2999 the wait must still run, and the 100 real
  // milliseconds give its thread a chance to see the new time; at exactly 3000 it is over.
  clock_.now = 1000 + 1999;
  EXPECT_EQ(short_wait.wait_for(100ms), std::future_status::timeout);
  clock_.now = 1000 + 2000;
  ASSERT_EQ(short_wait.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(short_wait.get().error(), AccountError::AuthorizationExpired);
}

}  // namespace sign_in_callback_test
}  // namespace corvane::host_services
