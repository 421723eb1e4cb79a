#include "corvane/host_services/account/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/account_test_service.hpp"
#include "corvane/host_services/account/service_origin.hpp"

namespace corvane::host_services {
namespace http_client_test {

using namespace std::chrono_literals;
using testing::AccountTestService;
using testing::no_reply;
using testing::reply;

// Generous waits for replies that must arrive on a loaded machine, short ones where a silent or
// stalled server must be given up on quickly. The wait runs from the start of the request, so
// the short one still leaves a loaded machine time for the handshake: at 300 ms, one core shared
// with six busy loops gave up before the request was sent.
constexpr HttpTimeouts k_patient{10s, 10s};
constexpr HttpTimeouts k_short{10s, 2s};

struct EmptyBody {};
json::Status write_json(std::string& out, const EmptyBody&) {
  out += "{}";
  return {};
}
std::size_t json_size_bound(const EmptyBody&) { return 2; }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    auto client = build_http_client(service_.certificate_pem(), k_patient);
    ASSERT_TRUE(client.has_value());
    client_ = *client;
    short_client_ = build_http_client(service_.certificate_pem(), k_short).value();
  }

  Url url(const std::string& path) const { return Url::parse(service_.origin() + path).value(); }

  std::expected<HttpReply, AccountError> post(const std::string& path) const {
    return client_->send(ServiceRequest(HttpMethod::post, url(path)).with_json_body(EmptyBody{}));
  }

  std::expected<platform::SecretBuffer, AccountError> checked(const std::string& path) const {
    auto reply = post(path);
    if (!reply) return std::unexpected(reply.error());
    return check_account_response(std::move(*reply));
  }

  AccountTestService service_;
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<const HttpClient> short_client_;
};

TEST_F(HttpClientTest, ReadsBodiesUpToTheLimitAndRefusesLongerOnes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, k_reply_body_limit}) {
    service_.script("/big", reply(200, std::string(size, 'x')));
    auto response = read_service_response(post("/big").value());
    ASSERT_TRUE(response.has_value()) << size;
    EXPECT_EQ(response->body.size(), size);
  }
  for (std::size_t size : {k_reply_body_limit + 1, std::size_t{5 * 1024 * 1024}}) {
    service_.script("/big", reply(200, std::string(size, 'x')));
    auto reply = post("/big");
    ASSERT_TRUE(reply.has_value()) << size;
    EXPECT_LE(reply->body.size(), k_reply_body_limit + 1);
    EXPECT_EQ(read_service_response(std::move(*reply)).error(), AccountError::InvalidResponse);
  }
}

TEST_F(HttpClientTest, AnySuccessStatusGivesTheBodyAndOthersTheMappedProblem) {
  service_.script("/x", reply(204));
  auto empty = checked("/x");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  service_.script("/x", reply(299, "ok"));
  EXPECT_EQ(checked("/x")->view(), "ok");
  service_.script("/x", reply(300, R"({"code":"slow_down"})"));
  EXPECT_EQ(checked("/x").error(), AccountError::AuthorizationSlowDown);
  service_.script("/x", reply(500, R"({"code":"slow_down"})"));
  EXPECT_EQ(checked("/x").error(), AccountError::AuthorizationSlowDown);
  service_.script("/x", reply(503, "<html>down</html>"));
  EXPECT_EQ(checked("/x").error(), AccountError::ServiceUnavailable);
}

TEST_F(HttpClientTest, DoesNotFollowARedirect) {
  service_.script("/moved", reply(302).with_header("Location", service_.origin() + "/target"));
  service_.script("/target", reply(200, "followed"));
  auto reply = post("/moved");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(check_account_response(std::move(*reply)).error(), AccountError::ServiceUnavailable);
  EXPECT_EQ(service_.request_count("/target"), 0u);
  EXPECT_EQ(service_.request_count("/moved"), 1u);
}

TEST_F(HttpClientTest, ASilentServiceIsUnavailableAfterItsWait) {
  service_.script("/silent", no_reply());
  EXPECT_EQ(short_client_->send(ServiceRequest(HttpMethod::get, url("/silent"))).error(),
            AccountError::ServiceUnavailable);
  EXPECT_EQ(service_.request_count("/silent"), 1u);
}

TEST_F(HttpClientTest, ABodyThatStallsIsUnavailable) {
  service_.script("/stall", reply(200, std::string(2000, 'x')).stalling(5s));
  EXPECT_EQ(short_client_->send(ServiceRequest(HttpMethod::get, url("/stall"))).error(),
            AccountError::ServiceUnavailable);
}

TEST_F(HttpClientTest, AnAnswerWithinTheWaitIsRead) {
  service_.script("/slow", reply(200, "late").after(100ms));
  EXPECT_EQ(checked("/slow")->view(), "late");
}

TEST_F(HttpClientTest, SendsTheBearerTokenAndTheJsonBody) {
  service_.script("/echo", reply(204));
  ASSERT_TRUE(client_->send(ServiceRequest(HttpMethod::post, url("/echo"))
                                .with_bearer_auth("tok-en_123")
                                .with_json_body(EmptyBody{})));
  ASSERT_TRUE(client_->send(ServiceRequest(HttpMethod::get, url("/echo?a=1"))));
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].authorization, "Bearer tok-en_123");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].query, "a=1");
  EXPECT_EQ(requests[1].authorization, "");
  EXPECT_EQ(requests[1].content_type, "");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(HttpClientTest, ATokenThatNoHeaderMayCarryIsNeverSent) {
  for (const char* token : {"a\r\nX-Injected: 1", "a\nb", "a\x7f", "a\x01"}) {
    auto reply =
        client_->send(ServiceRequest(HttpMethod::get, url("/echo")).with_bearer_auth(token));
    EXPECT_EQ(reply.error(), AccountError::ServiceUnavailable);
  }
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(HttpClientTest, TrustsTheTestCertificateOnlyWhenGivenIt) {
  auto untrusting = build_http_client(std::nullopt, k_patient);
  ASSERT_TRUE(untrusting.has_value());
  service_.script("/x", reply(200, "ok"));
  EXPECT_EQ((*untrusting)->send(ServiceRequest(HttpMethod::get, url("/x"))).error(),
            AccountError::ServiceUnavailable);

  // Several roots in one text are all trusted.
  AccountTestService other;
  auto both = build_http_client(service_.certificate_pem() + other.certificate_pem(), k_patient);
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE((*both)->send(ServiceRequest(HttpMethod::get, url("/x"))).has_value());
  EXPECT_TRUE((*both)
                  ->send(ServiceRequest(HttpMethod::get, Url::parse(other.origin() + "/x").value()))
                  .has_value());
}

TEST(HttpClientBuild, RefusesATrustTextWithoutCertificates) {
  for (const char* text : {"", "not a certificate",
                           "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    EXPECT_EQ(build_http_client(std::string_view(text)).error(), AccountError::InvalidResponse)
        << text;
  }
}

// A port where the connection is taken by the kernel but nothing ever answers, not even the
// TLS handshake.
class MuteListener {
 public:
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~MuteListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpClientConnect, NoAnswerAndNoListenerAreUnavailable) {
  auto client = build_http_client(std::nullopt, HttpTimeouts{300ms, 300ms}).value();
  auto url_at = [](int port) {
    return Url::parse("https://127.0.0.1:" + std::to_string(port) + "/").value();
  };
  int closed_port = 0;
  {
    MuteListener mute;
    ASSERT_GT(mute.port(), 0);
    EXPECT_EQ(client->send(ServiceRequest(HttpMethod::get, url_at(mute.port()))).error(),
              AccountError::ServiceUnavailable);
    closed_port = mute.port();
  }
  // Nothing listens there any more: the connection is refused.
  EXPECT_EQ(client->send(ServiceRequest(HttpMethod::get, url_at(closed_port))).error(),
            AccountError::ServiceUnavailable);
}

// Each byte of an answer that trickles in comes before the silence allowed, yet the request as a
// whole is bounded.
TEST(HttpClientConnect, AnAnswerThatTricklesInIsGivenUpAtTheWholeRequestsLimit) {
  AccountTestService service;
  ASSERT_TRUE(service.running());
  const auto client =
      build_http_client(service.certificate_pem(), HttpTimeouts{10s, 2s, 3s}).value();
  service.script("/slow", reply(200, std::string(400, 'x')).trickling(100ms));
  EXPECT_EQ(
      client->send(ServiceRequest(HttpMethod::get, Url::parse(service.origin() + "/slow").value()))
          .error(),
      AccountError::ServiceUnavailable);
  // A short answer at the same pace is whole within the limit.
  service.script("/short", reply(200, "ok").trickling(100ms));
  EXPECT_TRUE(
      client->send(ServiceRequest(HttpMethod::get, Url::parse(service.origin() + "/short").value()))
          .has_value());
}

// Whether a failed request can have reached the service decides whether a renewal may have
// rotated the tokens; only a failure before any byte was sent says it cannot.
TEST(HttpClientDelivery, TellsAFailureBeforeSendingFromOneAfter) {
  AccountTestService service;
  ASSERT_TRUE(service.running());
  const auto trusting = build_http_client(service.certificate_pem(), k_short).value();
  const auto untrusting = build_http_client(std::nullopt, k_short).value();
  auto url_at = [](int port) {
    return Url::parse("https://127.0.0.1:" + std::to_string(port) + "/x").value();
  };
  auto reached = [](const std::shared_ptr<const HttpClient>& client, const Url& url) {
    auto reply = client->deliver(ServiceRequest(HttpMethod::get, url));
    EXPECT_FALSE(reply.has_value());
    if (reply) return true;
    EXPECT_EQ(reply.error().error, AccountError::ServiceUnavailable);
    return reply.error().may_have_reached_service;
  };
  const Url served = Url::parse(service.origin() + "/x").value();

  int closed_port = 0;
  {
    MuteListener mute;
    ASSERT_GT(mute.port(), 0);
    // Connected, but the handshake never completes.
    EXPECT_FALSE(reached(trusting, url_at(mute.port())));
    closed_port = mute.port();
  }
  // Refused.
  EXPECT_FALSE(reached(trusting, url_at(closed_port)));
  // A certificate that is not trusted fails the handshake: the service saw nothing.
  EXPECT_FALSE(reached(untrusting, served));
  EXPECT_EQ(service.request_count("/x"), 0u);
  // A name that does not resolve.
  EXPECT_FALSE(reached(trusting, Url::parse("https://corvane-unresolvable.invalid/x").value()));
  // The request went out and its answer never came: it may have been carried out.
  service.script("/x", no_reply());
  EXPECT_TRUE(reached(trusting, served));
  EXPECT_EQ(service.request_count("/x"), 1u);
  // An answer, even a refusal, is no failure of the delivery.
  service.script("/x", reply(503, ""));
  const auto patient = build_http_client(service.certificate_pem(), k_patient).value();
  auto answered = patient->deliver(ServiceRequest(HttpMethod::get, served));
  ASSERT_TRUE(answered.has_value())
      << "the delivery failed with error " << static_cast<int>(answered.error().error);
  EXPECT_EQ(answered->status, 503);
}

// The first certificate of the system's file of roots, which every client trusts.
std::optional<std::string> first_system_root() {
  std::ifstream file("/etc/ssl/certs/ca-certificates.crt");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  const std::string end = "-----END CERTIFICATE-----";
  const std::size_t begin = all.find("-----BEGIN CERTIFICATE-----");
  const std::size_t stop = all.find(end, begin);
  if (begin == std::string::npos || stop == std::string::npos) return std::nullopt;
  return all.substr(begin, stop + end.size() - begin) + "\n";
}

// A client reads the system's roots once for all its requests: they stay trusted beside the
// configured root, and a client without one trusts the system's alone.
TEST(HttpClientRoots, TheSystemsRootsAreTrustedBesideTheConfiguredOnes) {
  const std::optional<std::string> system_root = first_system_root();
  if (!system_root) GTEST_SKIP() << "this system has no file of roots where Debian keeps it";
  AccountTestService service;
  ASSERT_TRUE(service.running());
  const auto configured = build_http_client(service.certificate_pem(), k_patient).value();
  const auto plain = build_http_client(std::nullopt, k_patient).value();
  EXPECT_TRUE(trusts_root(*configured, *system_root));
  EXPECT_TRUE(trusts_root(*configured, service.certificate_pem()));
  EXPECT_TRUE(trusts_root(*plain, *system_root));
  EXPECT_FALSE(trusts_root(*plain, service.certificate_pem()));
  // Many requests of one client, each trusting the one store.
  service.script("/x", reply(204));
  const Url served = Url::parse(service.origin() + "/x").value();
  for (int i = 0; i < 3; ++i) {
    auto answered = configured->send(ServiceRequest(HttpMethod::get, served));
    ASSERT_TRUE(answered.has_value()) << i;
    EXPECT_EQ(answered->status, 204);
    EXPECT_EQ(plain->send(ServiceRequest(HttpMethod::get, served)).error(),
              AccountError::ServiceUnavailable);
  }
  EXPECT_EQ(service.request_count("/x"), 3u);
}

}  // namespace http_client_test
}  // namespace corvane::host_services
