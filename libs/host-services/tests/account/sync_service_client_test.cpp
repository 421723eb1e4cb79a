/*
 * Runs the sync service client against a test service started for each fixture test, checking both
 * what the client sends and which answers it accepts. SetUp joins the two sides: the service
 * learns the random token, and the client is built from the service's origin and certificate. A
 * test then lets the service answer from its state or scripts the reply for a path, and looks at
 * the value or the error kind. Some tests also count the recorded requests, since bad arguments
 * must be refused before anything is sent.
 */
#include "corvane/host_services/account/sync_service_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../support/account_test_service.hpp"

namespace corvane::host_services {
namespace sync_service_client_test {

using namespace std::chrono_literals;
using testing::AccountTestService;
using testing::random_token;
using testing::reply;
using testing::TestHistoryVersion;
using Kind = SnapshotRemoteError::Kind;

// The default HTTPS port is spelled out here while expected_uri() has none, so the client has to
// drop it when it builds the address.
constexpr const char* k_sync_origin = "https://git.example.test:443";

// Pads the number on the left with `e` to 40 hex digits: revision(12) is 38 times `e` followed by
// "12".
std::string revision(int n) {
  std::string text = std::to_string(n);
  return std::string(40 - text.size(), 'e') + text;
}

class SyncServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    service_.update([this](auto& state) { state.access_token = token_; });
    account_ = service_.state().account_id;
    auto client = new_sync_service_client(service_.origin(), k_sync_origin,
                                          service_.certificate_pem(), HttpTimeouts{10s, 10s});
    ASSERT_TRUE(client.has_value());
    client_ = *client;
  }

  // The repository name uses only the first 32 characters of the 64-character account id.
  std::string expected_uri() const {
    return "https://git.example.test/m-" + account_.substr(0, 32) + "/center-library.git";
  }

  // Fills the service with versions from newest to oldest, one second apart: version 0 gets second
  // 59 and is the current one, version 50 gets "09". The count must not exceed 60, because `59 -
  // i` is unsigned and would wrap around at i = 60.
  void history(std::size_t count) {
    service_.update([count](auto& state) {
      state.history.clear();
      for (std::size_t i = 0; i < count; ++i) {
        state.history.push_back(
            TestHistoryVersion{revision(static_cast<int>(i)), std::string(64, 'c'),
                               "2024-01-01T00:00:" + std::string(59 - i < 10 ? "0" : "") +
                                   std::to_string(59 - i) + "Z",
                               i == 0});
      }
    });
  }

  // Scripts a history page that is valid apart from the given time, so a refusal can only come
  // from that time.
  void page_version_accepted_at(const std::string& accepted_at) {
    service_.script(
        "/sync/history",
        reply(200, R"({"accountId":")" + account_ +
                       R"(","generation":7,"versions":[{"revision":")" + revision(1) +
                       R"(","snapshotDigest":")" + std::string(64, 'c') + R"(","acceptedAt":")" +
                       accepted_at + R"(","current":true}],"nextCursor":""})"));
  }

  // Passes a client error on unchanged, so a test can look at either the time or the reason for
  // refusal.
  std::expected<std::uint64_t, SnapshotRemoteError> first_accepted_at() {
    auto page = client_->list_history_page(account_, token_, "");
    if (!page) return std::unexpected(page.error());
    return page->versions.at(0).accepted_at_unix_micros;
  }

  AccountTestService service_;
  const std::string token_ = random_token();
  std::string account_;
  std::shared_ptr<SyncServiceClient> client_;
};

TEST_F(SyncServiceClientTest, ProvisionsTheAccountsRepository) {
  auto access = client_->provision_repository(account_, token_);
  ASSERT_TRUE(access.has_value()) << access.error().code();
  EXPECT_EQ(access->git_uri, expected_uri());
  EXPECT_EQ(access->branch, "main");
  EXPECT_EQ(access->generation, 7u);
  const auto request = service_.requests().back();
  EXPECT_EQ(request.path, "/sync/repository/provision");
  // The body names no account; the bearer token is what the request carries to identify the
  // caller.
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.authorization, "Bearer " + token_);

  // Uses the access just returned, so a provisioned repository must pass the client's own check
  // before a status request.
  auto status = client_->repository_status(*access, token_);
  ASSERT_TRUE(status.has_value()) << status.error().code();
  EXPECT_EQ(*status, 7u);
  EXPECT_EQ(service_.requests().back().path, "/sync/repository/status");
}

TEST_F(SyncServiceClientTest, RefusesAProvisionedRepositoryThatIsNotTheExpectedOne) {
  // Scripts one provision answer and asks for it at once. The first call below is the valid case,
  // and each later one changes a single part of it.
  auto prepared = [&](const std::string& uri, const std::string& branch, int generation) {
    service_.script("/sync/repository/provision",
                    reply(200, R"({"gitUri":")" + uri + R"(","branch":")" + branch +
                                   R"(","generation":)" + std::to_string(generation) + "}"));
    return client_->provision_repository(account_, token_);
  };
  EXPECT_TRUE(prepared(expected_uri(), "main", 1).has_value());
  EXPECT_EQ(prepared(expected_uri() + "/", "main", 1).error().kind(), Kind::ResponseInvalid);
  EXPECT_EQ(prepared(expected_uri(), "Main", 1).error().kind(), Kind::ResponseInvalid);
  EXPECT_EQ(prepared(expected_uri(), "main", 0).error().kind(), Kind::ResponseInvalid);
  // With `:443` the address leads to the same place, but the comparison is by exact text, so it is
  // refused.
  EXPECT_EQ(
      prepared("https://git.example.test:443/m-" + account_.substr(0, 32) + "/center-library.git",
               "main", 1)
          .error()
          .kind(),
      Kind::ResponseInvalid);
}

TEST_F(SyncServiceClientTest, TheSyncOriginsPortBelongsToTheAddress) {
  // Port 8443 is not the default and stays in the address, whereas the fixture's 443 disappears.
  auto with_port = new_sync_service_client(service_.origin(), "https://git.example.test:8443",
                                           service_.certificate_pem())
                       .value();
  EXPECT_EQ(with_port->expected_git_uri(account_),
            "https://git.example.test:8443/m-" + account_.substr(0, 32) + "/center-library.git");
  EXPECT_EQ(client_->expected_git_uri(account_), expected_uri());
}

TEST_F(SyncServiceClientTest, StatusOfAnotherRepositoryIsRefusedWithoutARequest) {
  const SnapshotRepositoryAccess good{account_, expected_uri(), "main", 7};
  // The first three entries each break one field. The last has an address that fits its account
  // id, but the id itself is too short.
  for (SnapshotRepositoryAccess access :
       {SnapshotRepositoryAccess{account_, expected_uri(), "master", 7},
        SnapshotRepositoryAccess{account_, expected_uri() + "x", "main", 7},
        SnapshotRepositoryAccess{account_, expected_uri(), "main", 0},
        SnapshotRepositoryAccess{"short", "https://git.example.test/m-short/center-library.git",
                                 "main", 7}}) {
    EXPECT_EQ(client_->repository_status(access, token_).error().kind(), Kind::BindingMismatch);
  }
  // Zero requests shows that the checks ran before sending, and also that building the client
  // contacts nobody.
  EXPECT_EQ(service_.requests().size(), 0u);
  // Generation 0 in the service's answer is a bad response, while the same value in the caller's
  // access was a binding mismatch.
  service_.script("/sync/repository/status", reply(200, R"({"generation":0})"));
  EXPECT_EQ(client_->repository_status(good, token_).error().kind(), Kind::ResponseInvalid);
}

TEST_F(SyncServiceClientTest, OnlyStatus200IsAnAnswer) {
  // Other success codes do not count either: 201 and 204 are treated as if the service were
  // unavailable.
  for (int status : {201, 204}) {
    service_.script("/sync/repository/provision", reply(status, R"({"gitUri":"x"})"));
    EXPECT_EQ(client_->provision_repository(account_, token_).error().kind(), Kind::Unavailable);
  }
  // For refusals the reply's status and code select the error, here a busy repository and then a
  // rejected session, which becomes a request to log in.
  service_.script("/sync/repository/provision", reply(409, R"({"code":"sync_repository_busy"})"));
  EXPECT_EQ(client_->provision_repository(account_, token_).error().kind(), Kind::Busy);
  service_.script("/sync/repository/provision",
                  reply(401, R"({"code":"device_session_rejected"})"));
  EXPECT_EQ(client_->provision_repository(account_, token_).error().code(),
            "account_login_required");
  service_.script("/sync/repository/provision", reply(200, std::string(16385, ' ')));
  EXPECT_EQ(client_->provision_repository(account_, token_).error().kind(), Kind::ResponseInvalid);
}

TEST_F(SyncServiceClientTest, ChecksTheRequestBeforeSendingIt) {
  // Both the account id and the cursor are wrong here, and the cursor's error is the one reported,
  // so the cursor is checked first.
  EXPECT_EQ(client_->list_history_page("bad", token_, "a b").error().kind(),
            Kind::HistoryInvalidRequest);
  EXPECT_EQ(client_->list_history_page(account_, token_, std::string(1025, 'c')).error().kind(),
            Kind::HistoryInvalidRequest);
  // An account id must be lowercase; a single capital letter spoils it.
  std::string upper = account_;
  upper[0] = 'A';
  EXPECT_EQ(client_->list_history_page(upper, token_, "").error().code(),
            "account_credentials_invalid");
  // The added `=` makes the token malformed, which is reported like a bad account id.
  EXPECT_EQ(client_->provision_repository(account_, token_ + "=").error().code(),
            "account_credentials_invalid");
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(SyncServiceClientTest, PagesTheHistoryNewestFirst) {
  // Sixty versions need two pages: 50 with the cursor "page-50", then the remaining 10 with an
  // empty cursor, which marks the end.
  history(60);
  auto first = client_->list_history_page(account_, token_, "");
  ASSERT_TRUE(first.has_value()) << first.error().code();
  EXPECT_EQ(first->versions.size(), 50u);
  EXPECT_EQ(first->next_cursor, "page-50");
  EXPECT_TRUE(first->versions[0].current);
  EXPECT_EQ(service_.requests().back().body, R"({"cursor":""})");
  auto second = client_->list_history_page(account_, token_, first->next_cursor);
  ASSERT_TRUE(second.has_value()) << second.error().code();
  EXPECT_EQ(second->versions.size(), 10u);
  EXPECT_EQ(second->next_cursor, "");
  EXPECT_EQ(service_.requests().back().body, R"({"cursor":"page-50"})");

  history(49);
  // A page without versions that still names a next cursor is refused; a caller following such
  // cursors might never reach an end.
  service_.script("/sync/history",
                  reply(200, R"({"accountId":")" + account_ +
                                 R"(","generation":7,"versions":[],"nextCursor":"more"})"));
  EXPECT_EQ(client_->list_history_page(account_, token_, "").error().kind(), Kind::ResponseInvalid);
  // This page is well formed but belongs to another account, which counts as a mismatch and not as
  // a bad response.
  service_.script("/sync/history",
                  reply(200, R"({"accountId":")" + std::string(64, 'b') +
                                 R"(","generation":7,"versions":[],"nextCursor":""})"));
  EXPECT_EQ(client_->list_history_page(account_, token_, "").error().kind(), Kind::BindingMismatch);
}

TEST_F(SyncServiceClientTest, ConvertsAcceptanceTimesToMicroseconds) {
  // One microsecond after the epoch is the earliest time accepted; the epoch itself is among the
  // refused values below.
  page_version_accepted_at("1970-01-01T00:00:00.000001Z");
  EXPECT_EQ(first_accepted_at().value(), 1u);
  page_version_accepted_at("2024-05-06T07:08:09.123456Z");
  const auto utc = first_accepted_at().value();
  // 07:08:09 on that day is 1714979289 seconds after the epoch; times 1000000 plus 123456 gives
  // this number.
  EXPECT_EQ(utc, 1714979289123456u);
  // 15:08:09 at +08:00 is 07:08:09 UTC. The seventh decimal is allowed because it is zero and
  // loses nothing.
  page_version_accepted_at("2024-05-06T15:08:09.1234560+08:00");
  EXPECT_EQ(first_accepted_at().value(), utc);
  page_version_accepted_at("9999-12-31T23:59:59.999999Z");
  EXPECT_EQ(first_accepted_at().value(), sync_contracts::k_latest_acceptance_micros);
  // In turn: zero, a time before the epoch, a seventh decimal that would be lost, an offset that
  // moves the latest time one minute past the limit, a date without a time, and a word.
  for (const char* bad :
       {"1970-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "2024-05-06T07:08:09.1234561Z",
        "9999-12-31T23:59:59.999999-00:01", "2024-05-06", "yesterday"}) {
    page_version_accepted_at(bad);
    EXPECT_EQ(first_accepted_at().error().kind(), Kind::ResponseInvalid) << bad;
  }
}

TEST_F(SyncServiceClientTest, LooksOneVersionUp) {
  history(3);
  auto lookup = client_->lookup_history_version(account_, token_, revision(1));
  ASSERT_TRUE(lookup.has_value()) << lookup.error().code();
  EXPECT_EQ(lookup->version.revision, revision(1));
  EXPECT_EQ(lookup->generation, 7u);
  EXPECT_EQ(service_.requests().back().body, R"({"revision":")" + revision(1) + R"("})");
  // The history holds revisions 0 to 2, so 9 is unknown and gets an error kind of its own.
  EXPECT_EQ(client_->lookup_history_version(account_, token_, revision(9)).error().kind(),
            Kind::HistoryVersionUnavailable);

  // The question is always for revision 1 of this account; only the account and revision in the
  // scripted answer vary.
  const auto answer = [&](const std::string& account, const std::string& revision_text) {
    service_.script(
        "/sync/history/version",
        reply(200, R"({"accountId":")" + account +
                       R"(","generation":7,)"
                       R"("version":{"revision":")" +
                       revision_text + R"(","snapshotDigest":")" + std::string(64, 'c') +
                       R"(","acceptedAt":"2024-01-01T00:00:00Z","current":false}})"));
    return client_->lookup_history_version(account_, token_, revision(1));
  };
  // Another revision in the answer is a bad response, while another account is a binding mismatch,
  // the same split as for history pages.
  EXPECT_EQ(answer(account_, revision(2)).error().kind(), Kind::ResponseInvalid);
  EXPECT_EQ(answer(std::string(64, 'b'), revision(1)).error().kind(), Kind::BindingMismatch);
}

// No service is needed, because these calls fail while the client is being built. A plain http
// origin, a sync origin with a path and a certificate text that is not one all give the same code.
TEST(SyncServiceClientBuild, OriginErrorsAreAccountErrors) {
  EXPECT_EQ(new_sync_service_client("http://a.example", k_sync_origin, std::nullopt).error().code(),
            "account_invalid_response");
  EXPECT_EQ(new_sync_service_client("https://a.example", "https://g.example/x", std::nullopt)
                .error()
                .code(),
            "account_invalid_response");
  EXPECT_EQ(
      new_sync_service_client("https://a.example", k_sync_origin, "no certificate").error().code(),
      "account_invalid_response");
}

}  // namespace sync_service_client_test
}  // namespace corvane::host_services
