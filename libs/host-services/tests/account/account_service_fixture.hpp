// The account service of the sign-in and session tests: the loopback test service (also the
// website, so its approval page can be followed), the real HTTPS client, a vault in the shared
// private keyring, a clock the test can hold still or move, and a browser that follows the
// approval page to the loopback callback the way a real one does.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/account_test_service.hpp"
#include "../support/shared_keyring.hpp"
#include "corvane/host_services/account/account_service.hpp"
#include "corvane/host_services/account/browser_opener.hpp"
#include "corvane/host_services/account/sign_in.hpp"
#include "corvane/host_services/account/url.hpp"
#include "corvane/host_services/private_files.hpp"

namespace corvane::host_services::testing {

using namespace std::chrono_literals;

// The system's clocks, unless the test sets one.
class ControlledClock final : public AccountClock {
 public:
  std::uint64_t unix_time_now() const override {
    const std::uint64_t fixed = unix.load();
    return fixed != 0 ? fixed : AccountClock::unix_time_now();
  }
  std::uint64_t elapsed_millis() const override {
    const std::uint64_t fixed = millis.load();
    return fixed != 0 ? fixed : AccountClock::elapsed_millis();
  }
  std::atomic<std::uint64_t> unix{0};
  std::atomic<std::uint64_t> millis{0};
};

// One request to the loopback callback, as a browser sends it; the whole answer.
inline std::string browse_loopback(const std::string& address) {
  auto url = Url::parse(address);
  if (!url || !url->port()) return "(bad address)";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(*url->port());
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  const std::string target = url->path() + (url->query() ? "?" + *url->query() : "");
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + url->host() + ":" +
                              std::to_string(*url->port()) +
                              "\r\nUser-Agent: test-browser\r\nAccept: text/html\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

// Opens the approval page on its own thread, as a desktop browser would, follows the service's
// redirect to the callback and keeps the page it got.
class FollowingBrowser final : public BrowserOpener {
 public:
  std::expected<void, AccountError> open_authorization_url(
      std::string_view address) const override {
    const std::string checked = CORVANE_TRY(checked_authorization_address(address));
    std::lock_guard lock(mutex_);
    opened_.push_back(checked);
    visits_.push_back(std::async(std::launch::async, [checked] { return visit(checked); }));
    return {};
  }

  // The pages of every visit so far, once each visit has ended.
  std::vector<std::string> pages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& visit : visits_) out.push_back(visit.get());
    visits_.clear();
    return out;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  static std::string visit(const std::string& address) {
    auto url = Url::parse(address);
    if (!url || !url->port()) return "(bad address)";
    httplib::SSLClient client(url->host(), *url->port());
    // The test service's own certificate; a browser would trust it through the system.
    client.enable_server_certificate_verification(false);
    auto approval = client.Get((url->path() + "?" + url->query().value_or("")).c_str());
    if (!approval) return "(approval page unreachable)";
    if (approval->status != 302)
      return "(approval page answered " + std::to_string(approval->status) + ")";
    return browse_loopback(approval->get_header_value("Location"));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  mutable std::vector<std::shared_future<std::string>> visits_;
};

// An opener that records the address and opens nothing.
class RecordingOpener final : public BrowserOpener {
 public:
  explicit RecordingOpener(std::expected<void, AccountError> answer = {}) : answer_(answer) {}
  std::expected<void, AccountError> open_authorization_url(
      std::string_view address) const override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    return answer_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::expected<void, AccountError> answer_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& problem = shared_keyring_problem();
    if (!problem.empty()) GTEST_SKIP() << "no private Secret Service: " << problem;
    ASSERT_TRUE(service_.running());
    service_.update([this](auto& state) { state.website_origin = service_.origin(); });
    auto client = new_account_service_client(service_.origin(), service_.origin(),
                                             service_.certificate_pem(), HttpTimeouts{10s, 30s});
    ASSERT_TRUE(client);
    client_ = *client;
    auto folder = TempDirectory::create();
    ASSERT_TRUE(folder);
    folder_.emplace(std::move(*folder));
    auto store = build_session_store(folder_->path(), service_.origin(), "com.corvane.test");
    ASSERT_TRUE(store);
    store_ = std::make_shared<const AccountSessionStore>(std::move(*store));
    account_ = new_account_service(store_, client_, clock_);
  }

  LoginRequest login(std::string language = "en") const {
    return LoginRequest{"Desk", "linux", std::move(language)};
  }

  std::optional<VaultRecord> stored_vault() const {
    auto vault = store_->read_vault();
    EXPECT_TRUE(vault);
    return vault ? std::move(*vault) : std::nullopt;
  }

  // A whole sign-in through the following browser; the signed-in device.
  std::expected<SignedInDevice, AccountError> sign_in() {
    auto listener = bind_callback_listener("en");
    if (!listener) return std::unexpected(listener.error());
    auto attempt = run_login_flow(*account_, login(), listener->redirect_uri(), cancel_);
    if (!attempt) return std::unexpected(attempt.error());
    CORVANE_TRY(open_login_page(*attempt, browser_));
    return complete_browser_login(std::move(*attempt), *listener);
  }

  AccountTestService service_;
  std::shared_ptr<HttpAccountServiceClient> client_;
  std::optional<TempDirectory> folder_;
  std::shared_ptr<const AccountSessionStore> store_;
  std::shared_ptr<ControlledClock> clock_ = std::make_shared<ControlledClock>();
  std::shared_ptr<AccountService> account_;
  FollowingBrowser browser_;
  platform::CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvane::host_services::testing
