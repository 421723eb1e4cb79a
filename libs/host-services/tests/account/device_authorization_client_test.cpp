/*
 * Runs the account service client against a local HTTPS test service and checks both what it sends
 * and which replies it accepts. The fixture builds a client that trusts the service's certificate;
 * a test then scripts a reply for a path, or leaves the service to its own answer, makes a call,
 * and reads the result or the recorded requests. Scripts and recorded requests live in the
 * service, so within a test the order of calls matters. The last two tests build clients for
 * addresses where no test service runs and look only at origin checks and website addresses.
 */
#include "corvane/host_services/account/device_authorization_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../support/account_test_service.hpp"

namespace corvane::host_services {
namespace device_authorization_client_test {

using namespace std::chrono_literals;
using testing::AccountTestService;
using testing::random_token;
using testing::reply;

// Approval addresses are compared with this origin, so replies meant to be accepted have to be
// built on it.
constexpr const char* k_website = "https://www.example.test";

class DeviceAuthorizationClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences an empty
    // client_.
    ASSERT_TRUE(service_.running());
    auto client = new_account_service_client(service_.origin(), k_website,
                                             service_.certificate_pem(), HttpTimeouts{10s, 10s});
    ASSERT_TRUE(client.has_value());
    client_ = *client;
  }

  // Leaves the mode at its default, which gives a browser sign-in. The language decides the path
  // the client accepts: "en" allows /en/account/device/ and nothing under /zh-CN/. Key and state
  // are drawn afresh on each call.
  static StartRequest browser_start(std::string language = "en") {
    StartRequest request;
    request.installation_key = SecretText(random_token());
    request.device_name = "Desk";
    request.platform = "linux";
    request.language = std::move(language);
    request.code_challenge = "challenge";
    request.redirect_uri = "http://127.0.0.1:4000/callback";
    request.state = SecretText(random_token());
    return request;
  }

  // Answers the next start with this approval address for the request "r1".
  void start_answers(const std::string& address) {
    // The address is pasted into the JSON unescaped, so it must hold no quote or backslash.
    service_.script("/device-auth/start", reply(200, R"({"requestId":"r1","authorizationUri":")" +
                                                         address + R"(","expiresIn":600})"));
  }

  // Tokens and type are pasted in as they are, so a case can spoil one of them while the rest of
  // the grant stays valid. The two lifetimes differ, 900 and 9000, so mixing them up would show.
  std::string grant_body(const std::string& access, const std::string& refresh,
                         const std::string& type = "Bearer") {
    return R"({"accountId":"a","deviceId":"d","accessToken":")" + access + R"(","refreshToken":")" +
           refresh + R"(","tokenType":")" + type + R"(","expiresIn":900,"refreshExpiresIn":9000})";
  }

  // Declared before the client, so it is destroyed after the fixture's hold on the client is
  // released.
  AccountTestService service_;
  std::shared_ptr<HttpAccountServiceClient> client_;
};

TEST_F(DeviceAuthorizationClientTest, StartsABrowserSignInAgainstTheService) {
  auto started = client_->start_login(browser_start());
  ASSERT_TRUE(started.has_value()) << code(started.error());
  // The service picks the request id, so the expected address is put together from the id in the
  // same reply.
  EXPECT_EQ(started->authorization_uri,
            std::string(k_website) + "/en/account/device/?request=" + started->request_id);
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/device-auth/start");
  EXPECT_EQ(requests[0].content_type, "application/json");
}

// Each refused address differs from the good one in a single respect, apart from the last, which
// is no web address at all. Letter case in scheme and host does not count, and :443 equals no port
// for https. Path, parameter name, request id and the absence of anything further must match.
TEST_F(DeviceAuthorizationClientTest, ChecksTheApprovalAddressExactly) {
  const std::string good = std::string(k_website) + "/en/account/device/?request=r1";
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {"HTTPS://WWW.Example.Test/en/account/device/?request=r1", true},
      {"https://www.example.test:443/en/account/device/?request=r1", true},
      {good + "#top", false},
      {good + "&more=1", false},
      {std::string(k_website) + "/zh-CN/account/device/?request=r1", false},
      {std::string(k_website) + "/en/account/device/?user_code=r1", false},
      {std::string(k_website) + "/en/account/device/?request=r2", false},
      {"https://www.example.test:8443/en/account/device/?request=r1", false},
      {"https://evil.example/en/account/device/?request=r1", false},
      {"javascript:alert(1)", false},
  };
  // Each turn scripts its own address and starts a new sign-in; the language stays "en"
  // throughout, which is why the zh-CN address fails although the site has that language.
  for (const auto& [address, accepted] : cases) {
    start_answers(address);
    auto started = client_->start_login(browser_start());
    EXPECT_EQ(started.has_value(), accepted) << address;
    if (accepted) {
      // The address is handed on as the service wrote it.
      EXPECT_EQ(started->authorization_uri, address);
    } else {
      // A bad address fails the whole start, although the reply had status 200 and was well-formed
      // JSON.
      EXPECT_EQ(started.error(), AccountError::InvalidResponse) << address;
    }
  }
}

TEST_F(DeviceAuthorizationClientTest, UserCodeSignInNeedsTheUserCode) {
  StartRequest request = browser_start();
  // Only the mode changes; the redirect address, challenge and state of the browser request stay
  // filled in.
  request.mode = AuthorizationMode::user_code;
  auto started = client_->start_login(request);
  ASSERT_TRUE(started.has_value()) << code(started.error());
  EXPECT_EQ(started->user_code, std::optional<std::string>("WXYZ-1234"));

  // The code stands in the address, but the record has no member of its own for it. The client
  // does not dig it out of the address; it refuses the reply.
  service_.script("/device-auth/start",
                  reply(200, R"({"requestId":"r1","authorizationUri":")" + std::string(k_website) +
                                 R"(/en/account/device/?user_code=WXYZ-1234","expiresIn":600})"));
  EXPECT_EQ(client_->start_login(request).error(), AccountError::InvalidResponse);
}

TEST_F(DeviceAuthorizationClientTest, GrantsMustBeBearerWithCanonicalTokens) {
  const std::string access = random_token();
  const std::string refresh = random_token();
  std::string stray_bits = access;
  // Makes a token of the right length and alphabet that is still not canonical. 32 bytes fill 43
  // base64url characters with two bits to spare, which must be zero. B is 000001 and C is 000010,
  // so either ending sets a spare bit. Choosing C when the token already ends in B ensures that
  // the text changes.
  stray_bits.back() = stray_bits.back() == 'B' ? 'C' : 'B';
  // The type is compared with its letter case, so "bearer" fails. Padding with "=" fails, and so
  // does a refresh token cut to 42 characters. The last case is valid JSON that lacks the tokens
  // altogether.
  const std::pair<std::string, bool> cases[] = {
      {grant_body(access, refresh), true},
      {grant_body(access, refresh, "bearer"), false},
      {grant_body(access + "=", refresh), false},
      {grant_body(access, refresh.substr(0, 42)), false},
      {grant_body(stray_bits, refresh), false},
      {R"({"accountId":"a"})", false},
  };
  // The verifier is left empty; the client still makes the exchange.
  ExchangeRequest request{AuthorizationMode::browser, SecretText(std::string("code")), {}};
  for (const auto& [body, accepted] : cases) {
    service_.script("/device-auth/exchange", reply(200, body));
    auto grant = client_->exchange_code(request);
    // Fatal, because the branches below read the grant or the error and may do so only when the
    // outcome is the expected one.
    ASSERT_EQ(grant.has_value(), accepted) << body;
    if (!accepted) {
      EXPECT_EQ(grant.error(), AccountError::InvalidResponse);
    } else {
      EXPECT_EQ(grant->access_token.view(), access);
      EXPECT_EQ(grant->refresh_token.view(), refresh);
      EXPECT_EQ(grant->refresh_expires_in, 9000u);
    }
  }
}

// The code in the body picks the error, not the status alone: three replies with status 400 give
// three different errors.
TEST_F(DeviceAuthorizationClientTest, ProblemRepliesBecomeTheirAccountErrors) {
  ExchangeRequest request{AuthorizationMode::browser, SecretText(std::string("code")),
                          SecretText(std::string("verifier"))};
  service_.script("/device-auth/exchange", reply(400, R"({"code":"authorization_pending"})"));
  EXPECT_EQ(client_->exchange_code(request).error(), AccountError::AuthorizationPending);
  service_.script("/device-auth/exchange", reply(400, R"({"code":"slow_down"})"));
  EXPECT_EQ(client_->exchange_code(request).error(), AccountError::AuthorizationSlowDown);
  service_.script("/device-auth/refresh", reply(400, R"({"code":"expired_token"})"));
  // A failed renewal returns a record that holds the account error as one member, hence the second
  // .error.
  EXPECT_EQ(client_->refresh_session(random_token()).error().error,
            AccountError::AuthorizationExpired);
  service_.script("/device-auth/logout", reply(401, R"({"code":"device_session_rejected"})"));
  EXPECT_EQ(client_->logout(random_token()).error(), AccountError::LoginRequired);
}

// One session is carried from exchange to logout, and each step uses tokens from the step before.
// Renewal must end both old tokens: the old refresh token and the old access token are each tried
// again and refused with LoginRequired.
TEST_F(DeviceAuthorizationClientTest, SessionRenewalProfileAndSyncAccessRoundTrip) {
  auto grant = client_->exchange_code(
      ExchangeRequest{AuthorizationMode::browser, SecretText(std::string("code")), {}});
  ASSERT_TRUE(grant.has_value()) << code(grant.error());
  auto renewed = client_->refresh_session(grant->refresh_token.view());
  ASSERT_TRUE(renewed.has_value()) << code(renewed.error().error);
  EXPECT_NE(renewed->access_token, grant->access_token);
  // The old refresh token was rotated away.
  EXPECT_EQ(client_->refresh_session(grant->refresh_token.view()).error().error,
            AccountError::LoginRequired);

  // The text is a run of members without outer braces, so it is no JSON document by itself. The
  // values 1, 2, 3 and 4 are all different, so a time read from the wrong member would be noticed.
  service_.update([](auto& state) {
    state.profile_json =
        R"("membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,)"
        R"("cloudDeletionAtUnixMillis":3},"syncAccess":{"state":"ready","deviceLimit":3,)"
        R"("occupiedSeats":1,"verifiedAtUnixMillis":4})";
  });
  auto profile = client_->fetch_session(renewed->access_token.view());
  ASSERT_TRUE(profile.has_value()) << code(profile.error());
  EXPECT_EQ(profile->account_id, service_.state().account_id);
  ASSERT_TRUE(profile->membership.has_value());
  EXPECT_EQ(profile->membership->cloud_deletion_at_unix_millis, 3u);
  EXPECT_EQ(client_->fetch_session(grant->access_token.view()).error(),
            AccountError::LoginRequired);

  service_.update([](auto& state) { state.sync_access_state = "not_enabled"; });
  auto access = client_->fetch_sync_access(renewed->access_token.view());
  ASSERT_TRUE(access.has_value()) << code(access.error());
  EXPECT_EQ(access->state, SyncAccessState::not_enabled);

  auto requests = service_.requests();
  // The last three requests are the profile with the new token, the profile with the old token,
  // and sync access. Counting back three therefore finds the accepted profile request; another
  // call placed between them would shift the index.
  const auto& session = requests[requests.size() - 3];
  EXPECT_EQ(session.method, "GET");
  EXPECT_EQ(session.query, "cloud_usage=1");
  EXPECT_EQ(session.authorization, "Bearer " + std::string(renewed->access_token.view()));
  EXPECT_EQ(session.body, "");
  const auto& sync_access = requests.back();
  EXPECT_EQ(sync_access.authorization, "Bearer " + std::string(renewed->access_token.view()));
  EXPECT_EQ(sync_access.content_type, "application/json");
  // Sync access sends an empty JSON object, whereas the profile GET sends no body at all.
  EXPECT_EQ(sync_access.body, "{}");

  // Logout identifies the session by the refresh token in its body, so it takes that token and not
  // the access token.
  EXPECT_TRUE(client_->logout(renewed->refresh_token.view()).has_value());
  EXPECT_EQ(service_.requests().back().body,
            R"({"refreshToken":")" + std::string(renewed->refresh_token.view()) + R"("})");
}

TEST_F(DeviceAuthorizationClientTest, LogoutSucceedsOnAnyAcceptedReply) {
  // Blanks are not a JSON record, yet logout succeeds: the body is not parsed, only its size is
  // bounded. Exactly the limit passes, and one byte more fails even with status 200.
  service_.script("/device-auth/logout", reply(200, std::string(k_reply_body_limit, ' ')));
  EXPECT_TRUE(client_->logout(random_token()).has_value());
  service_.script("/device-auth/logout", reply(204));
  EXPECT_TRUE(client_->logout(random_token()).has_value());
  service_.script("/device-auth/logout", reply(200, std::string(k_reply_body_limit + 1, ' ')));
  EXPECT_EQ(client_->logout(random_token()).error(), AccountError::InvalidResponse);
}

// A record fails both when members are missing, as in the profile, and when an unknown one is
// added, as "extra" is in an otherwise complete sync access record.
TEST_F(DeviceAuthorizationClientTest, RepliesThatAreNotTheirRecordAreInvalid) {
  service_.script("/device-auth/session", reply(200, R"({"accountId":"a"})"));
  EXPECT_EQ(client_->fetch_session(random_token()).error(), AccountError::InvalidResponse);
  service_.script("/device-auth/sync-access",
                  reply(200, R"({"state":"ready","deviceLimit":1,"occupiedSeats":0,)"
                             R"("verifiedAtUnixMillis":1,"extra":true})"));
  EXPECT_EQ(client_->fetch_sync_access(random_token()).error(), AccountError::InvalidResponse);
}

// The service origin must be https, the website may carry no path such as /x, and a certificate
// text must hold a certificate. The same addresses without these defects build a client.
TEST(AccountServiceClientBuild, ChecksBothOriginsAndTheCertificate) {
  EXPECT_EQ(new_account_service_client("http://a.example", k_website, std::nullopt).error(),
            AccountError::InvalidResponse);
  EXPECT_EQ(
      new_account_service_client("https://a.example", "https://w.example/x", std::nullopt).error(),
      AccountError::InvalidResponse);
  EXPECT_EQ(new_account_service_client("https://a.example", k_website, "garbage").error(),
            AccountError::InvalidResponse);
  auto client = new_account_service_client("https://a.example", k_website, std::nullopt);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(service_origin_text((*client)->service_origin()), "https://a.example");
}

TEST(AccountWebsiteUrl, OnlyTheTwoLanguagesOfTheSite) {
  // The website may end in a slash; the results still have a single slash before the language, and
  // port 8443 is kept.
  auto client = new_account_service_client("https://a.example", "https://www.example.test:8443/",
                                           std::nullopt)
                    .value();
  EXPECT_EQ(account_website_url(*client, "en").value(),
            "https://www.example.test:8443/en/account/");
  EXPECT_EQ(account_website_url(*client, "zh-CN").value(),
            "https://www.example.test:8443/zh-CN/account/");
  // The language becomes a path segment, so it must equal one of the two names, letter case
  // included. Otherwise "en/../x" would lead to another path.
  for (const char* language : {"zh-cn", "EN", "", "fr", "en/../x"}) {
    EXPECT_EQ(account_website_url(*client, language).error(), AccountError::InvalidLoginRequest);
  }
}

}  // namespace device_authorization_client_test
}  // namespace corvane::host_services
