#include "corvane/host_services/account/session_operations.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "account_service_fixture.hpp"
#include "corvane/platform/credentials/secret_store.hpp"

namespace corvane::host_services::testing {
namespace session_operations_test {

constexpr std::uint64_t k_now = 1'800'000'000;

// The real client, with a step the test runs while a request is under way.
class HookedClient final : public AccountServiceClient {
 public:
  explicit HookedClient(std::shared_ptr<const AccountServiceClient> inner)
      : inner_(std::move(inner)) {}

  std::expected<StartResponse, AccountError> start_login(
      const StartRequest& request) const override {
    return inner_->start_login(request);
  }
  std::expected<DeviceGrant, AccountError> exchange_code(
      const ExchangeRequest& request) const override {
    return inner_->exchange_code(request);
  }
  std::expected<DeviceGrant, ServiceCallFailure> refresh_session(
      std::string_view refresh_token) const override {
    return inner_->refresh_session(refresh_token);
  }
  std::expected<AccountProfile, AccountError> fetch_session(
      std::string_view access_token) const override {
    auto answer = inner_->fetch_session(access_token);
    if (during) during();
    return answer;
  }
  std::expected<SyncAccess, AccountError> fetch_sync_access(
      std::string_view access_token) const override {
    auto answer = inner_->fetch_sync_access(access_token);
    if (during) during();
    return answer;
  }
  std::expected<void, AccountError> logout(std::string_view refresh_token) const override {
    return inner_->logout(refresh_token);
  }

  std::function<void()> during;

 private:
  std::shared_ptr<const AccountServiceClient> inner_;
};

std::string grant_body(const std::string& account, const std::string& device) {
  return R"({"accountId":")" + account + R"(","deviceId":")" + device + R"(","accessToken":")" +
         random_token() + R"(","refreshToken":")" + random_token() +
         R"(","tokenType":"Bearer","expiresIn":900,"refreshExpiresIn":9000})";
}

class SessionOperationsTest : public AccountServiceTest {
 protected:
  void SetUp() override {
    AccountServiceTest::SetUp();
    if (IsSkipped()) return;
    hooked_ = std::make_shared<HookedClient>(client_);
    account_ = new_account_service(store_, hooked_, clock_);
  }

  // Signed in through the browser, with the clock then held at k_now and the access token
  // valid for `access_left` more seconds.
  void signed_in(std::uint64_t access_left = 600, std::uint64_t refresh_left = 86'400) {
    auto device = sign_in();
    ASSERT_TRUE(device) << code(device.error());
    clock_->unix.store(k_now);
    change_vault([&](VaultRecord& vault) {
      vault.session->access_valid_until = k_now + access_left;
      vault.session->refresh_valid_until = k_now + refresh_left;
    });
  }

  void change_vault(const std::function<void(VaultRecord&)>& change) {
    auto locked = store_->lock_session();
    ASSERT_TRUE(locked);
    auto vault = locked->read_vault();
    ASSERT_TRUE(vault && *vault);
    change(**vault);
    ASSERT_TRUE(locked->write_vault(**vault));
  }

  std::shared_ptr<HookedClient> hooked_;
};

TEST_F(SessionOperationsTest, TheTokenIsRenewedOnlyWithThirtySecondsOrLessLeft) {
  signed_in(31);
  const std::string stored = std::string(stored_vault()->session->access.view());
  auto fresh = ensure_fresh_session(*account_);
  ASSERT_TRUE(fresh) << code(fresh.error());
  EXPECT_EQ(fresh->access_token.view(), stored);
  EXPECT_EQ(service_.request_count("/device-auth/refresh"), 0u);

  change_vault([](VaultRecord& vault) {
    vault.session->access_valid_until = k_now + 30;
    vault.session->profile = AccountProfile{vault.session->account_id,
                                            vault.session->device_id,
                                            "user@example.test",
                                            "User",
                                            {},
                                            {},
                                            {},
                                            {}};
  });
  auto renewed = ensure_fresh_session(*account_);
  ASSERT_TRUE(renewed) << code(renewed.error());
  EXPECT_EQ(service_.request_count("/device-auth/refresh"), 1u);
  EXPECT_NE(renewed->access_token.view(), stored);
  EXPECT_EQ(renewed->access_token.view(), service_.state().access_token);
  auto vault = stored_vault();
  EXPECT_EQ(vault->session->access.view(), renewed->access_token.view());
  EXPECT_EQ(vault->session->access_valid_until, k_now + 900);
  ASSERT_TRUE(vault->session->profile);
  EXPECT_EQ(vault->session->profile->email, "user@example.test");
  EXPECT_FALSE(vault->exchange_pending);
}

TEST_F(SessionOperationsTest, AnExpiredRefreshTokenNeedsASignInWithoutARequest) {
  signed_in(0, 0);
  EXPECT_EQ(ensure_fresh_session(*account_).error(), AccountError::LoginRequired);
  EXPECT_EQ(service_.request_count("/device-auth/refresh"), 0u);
  EXPECT_EQ(read_account_session(*account_).value(),
            AccountSessionState::needs(AccountError::LoginRequired));
}

TEST_F(SessionOperationsTest, RenewalOutcomesDecideTheVaultsFlags) {
  struct Case {
    std::string name;
    std::function<void()> script;
    AccountError error;
    bool exchange_pending;
    bool reauthentication_required;
    AccountSessionState after;
  };
  const std::string account = service_.state().account_id;
  const std::string device = service_.state().device_id;
  const std::vector<Case> cases = {
      {"the service cannot be reached",
       [this] { service_.script("/device-auth/refresh", reply(503, "")); },
       AccountError::ServiceUnavailable, true, false,
       AccountSessionState::needs(AccountError::ExchangeInterrupted)},
      {"the session was rejected",
       [this] {
         service_.script("/device-auth/refresh",
                         reply(401, R"({"code":"device_session_rejected"})"));
       },
       AccountError::LoginRequired, false, true,
       AccountSessionState::needs(AccountError::LoginRequired)},
      {"a grant for another account",
       [this, device] {
         service_.script("/device-auth/refresh",
                         reply(200, grant_body(std::string(64, 'b'), device)));
       },
       AccountError::InvalidResponse, true, false,
       AccountSessionState::needs(AccountError::ExchangeInterrupted)},
  };
  for (const auto& c : cases) {
    signed_in(10);
    c.script();
    EXPECT_EQ(ensure_fresh_session(*account_).error(), c.error) << c.name;
    auto vault = stored_vault();
    EXPECT_EQ(vault->exchange_pending, c.exchange_pending) << c.name;
    EXPECT_EQ(vault->reauthentication_required, c.reauthentication_required) << c.name;
    EXPECT_EQ(read_account_session(*account_).value(), c.after) << c.name;
    // Later operations refuse without asking the service.
    const std::size_t refreshes = service_.request_count("/device-auth/refresh");
    EXPECT_EQ(ensure_fresh_session(*account_).error(), *c.after.attention) << c.name;
    EXPECT_EQ(service_.request_count("/device-auth/refresh"), refreshes) << c.name;
    service_.clear_script("/device-auth/refresh");
    clock_->unix.store(0);
  }
}

// A port on which nothing listens: connections to it are refused.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

TEST_F(SessionOperationsTest, ARenewalThatNeverLeftTheDeviceKeepsTheSignIn) {
  signed_in(10);
  const std::string stored = std::string(stored_vault()->session->access.view());
  // The same vault, reached through a service address where nothing answers: the network is
  // down for a while.
  const int port = closed_port();
  ASSERT_GT(port, 0);
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(port);
  auto unreachable_client =
      new_account_service_client(nowhere, service_.origin(), service_.certificate_pem());
  ASSERT_TRUE(unreachable_client);
  auto offline = new_account_service(store_, *unreachable_client, clock_);

  EXPECT_EQ(ensure_fresh_session(*offline).error(), AccountError::ServiceUnavailable);
  EXPECT_EQ(refresh_account_view(*offline).error(), AccountError::ServiceUnavailable);
  auto vault = stored_vault();
  EXPECT_FALSE(vault->exchange_pending);
  EXPECT_FALSE(vault->reauthentication_required);
  EXPECT_EQ(vault->session->access.view(), stored);
  EXPECT_EQ(read_account_session(*account_)->kind, AccountSessionState::Kind::signed_in);
  EXPECT_EQ(service_.request_count("/device-auth/refresh"), 0u);

  // Back on the network, the same stored session is renewed.
  auto renewed = ensure_fresh_session(*account_);
  ASSERT_TRUE(renewed) << code(renewed.error());
  EXPECT_NE(renewed->access_token.view(), stored);
  EXPECT_EQ(service_.request_count("/device-auth/refresh"), 1u);
}

// A sign-in whose profile reply was lost shows as signed in with no profile while the service is
// out of reach, and with the service's profile once it answers; a stored profile is not asked
// for again.
TEST_F(SessionOperationsTest, TheViewReadsAMissingProfileWhenTheServiceAnswers) {
  signed_in();
  ASSERT_FALSE(stored_vault()->session->profile);
  const int port = closed_port();
  ASSERT_GT(port, 0);
  auto unreachable_client = new_account_service_client(
      "https://127.0.0.1:" + std::to_string(port), service_.origin(), service_.certificate_pem());
  ASSERT_TRUE(unreachable_client);
  auto offline = new_account_service(store_, *unreachable_client, clock_);

  auto away = account_view_state(*offline);
  ASSERT_TRUE(away) << code(away.error());
  EXPECT_EQ(away->session.kind, AccountSessionState::Kind::signed_in);
  EXPECT_FALSE(away->session.profile);
  EXPECT_FALSE(stored_vault()->session->profile);

  const std::size_t asked = service_.request_count("/device-auth/session");
  auto back = account_view_state(*account_);
  ASSERT_TRUE(back) << code(back.error());
  EXPECT_EQ(back->session.kind, AccountSessionState::Kind::signed_in);
  ASSERT_TRUE(back->session.profile);
  EXPECT_EQ(back->session.profile->email, "user@example.test");
  EXPECT_EQ(back->session.profile->display_name, "Test User");
  EXPECT_EQ(stored_vault()->session->profile, back->session.profile);
  EXPECT_EQ(service_.request_count("/device-auth/session"), asked + 1);

  ASSERT_TRUE(account_view_state(*account_));
  EXPECT_EQ(service_.request_count("/device-auth/session"), asked + 1);

  // A service that ends the session on that request: the view says a new sign-in is needed.
  change_vault([](VaultRecord& vault) { vault.session->profile.reset(); });
  service_.script("/device-auth/session", reply(401, R"({"code":"device_session_rejected"})"));
  auto ended = account_view_state(*account_);
  ASSERT_TRUE(ended) << code(ended.error());
  EXPECT_EQ(ended->session.kind, AccountSessionState::Kind::needs_attention);
}

TEST_F(SessionOperationsTest, SyncAccessIsStoredInTheProfileAndDecidesReadiness) {
  signed_in();
  ASSERT_TRUE(refresh_account_view(*account_));
  struct Case {
    std::string state;
    std::optional<AccountError> ready;
    SyncAccessState stored;
  };
  const std::vector<Case> cases = {
      {"not_enabled", AccountError::DeviceSyncRequired, SyncAccessState::not_enabled},
      {"membership_required", AccountError::ActiveMembershipRequired,
       SyncAccessState::membership_required},
      {"device_limit", AccountError::MembershipDeviceLimit, SyncAccessState::device_limit},
      {"ready", std::nullopt, SyncAccessState::ready},
  };
  for (const auto& c : cases) {
    service_.update([&](auto& state) { state.sync_access_state = c.state; });
    auto access = check_sync_access(*account_);
    ASSERT_TRUE(access) << c.state;
    EXPECT_EQ(access->state, c.stored);
    auto profile = stored_vault()->session->profile;
    ASSERT_TRUE(profile && profile->sync_access);
    EXPECT_EQ(profile->sync_access->state, c.stored);
    EXPECT_FALSE(profile->sync_access_error);
    auto ready = sync_access_ready(*account_);
    EXPECT_EQ(ready ? std::nullopt : std::optional<AccountError>(ready.error()), c.ready)
        << c.state;
  }

  // A failed check is kept as its code beside the last known access.
  service_.script("/device-auth/sync-access", reply(503, ""));
  EXPECT_EQ(check_sync_access(*account_).error(), AccountError::ServiceUnavailable);
  auto profile = stored_vault()->session->profile;
  EXPECT_EQ(profile->sync_access_error, std::optional<std::string>("account_service_unavailable"));
  ASSERT_TRUE(profile->sync_access);
  EXPECT_EQ(profile->sync_access->state, SyncAccessState::ready);
}

TEST_F(SessionOperationsTest, ReloadingTheProfileKeepsTheSyncAccessTheReplyDoesNotCarry) {
  signed_in();
  ASSERT_TRUE(refresh_account_view(*account_));
  service_.update([](auto& state) { state.sync_access_state = "device_limit"; });
  ASSERT_TRUE(check_sync_access(*account_));
  service_.update([](auto& state) { state.display_name = "Renamed"; });
  ASSERT_TRUE(refresh_account_view(*account_));
  auto profile = stored_vault()->session->profile;
  EXPECT_EQ(profile->display_name, "Renamed");
  ASSERT_TRUE(profile->sync_access);
  EXPECT_EQ(profile->sync_access->state, SyncAccessState::device_limit);

  // A failed check is kept the same way.
  service_.script("/device-auth/sync-access", reply(503, ""));
  EXPECT_FALSE(check_sync_access(*account_));
  ASSERT_TRUE(refresh_account_view(*account_));
  EXPECT_EQ(stored_vault()->session->profile->sync_access_error,
            std::optional<std::string>("account_service_unavailable"));

  // A reply that says what the access is, is taken as it is.
  service_.update([](auto& state) {
    state.profile_json = R"("syncAccess":{"state":"ready","deviceLimit":5,"occupiedSeats":2,)"
                         R"("verifiedAtUnixMillis":1700000000001})";
  });
  ASSERT_TRUE(refresh_account_view(*account_));
  profile = stored_vault()->session->profile;
  ASSERT_TRUE(profile->sync_access);
  EXPECT_EQ(profile->sync_access->state, SyncAccessState::ready);
  EXPECT_EQ(profile->sync_access->device_limit, 5u);
  EXPECT_FALSE(profile->sync_access_error);
}

TEST_F(SessionOperationsTest, ARefusedTokenFlagsTheVaultOnlyWhileItIsStillStored) {
  signed_in();
  service_.script("/device-auth/sync-access", reply(401, R"({"code":"device_session_rejected"})"));
  EXPECT_EQ(check_sync_access(*account_).error(), AccountError::LoginRequired);
  EXPECT_TRUE(stored_vault()->reauthentication_required);
  EXPECT_EQ(read_account_session(*account_).value(),
            AccountSessionState::needs(AccountError::LoginRequired));

  EXPECT_TRUE(mark_reauthentication_required(*account_, random_token()));
  change_vault([](VaultRecord& vault) { vault.reauthentication_required = false; });
  EXPECT_TRUE(mark_reauthentication_required(*account_, random_token()));
  EXPECT_FALSE(stored_vault()->reauthentication_required);
}

TEST_F(SessionOperationsTest, ASessionChangedDuringARequestIsNotOverwritten) {
  signed_in();
  ASSERT_TRUE(refresh_account_view(*account_));
  const auto before = stored_vault();
  hooked_->during = [this] {
    change_vault(
        [](VaultRecord& vault) { vault.session->access = platform::SecretText(random_token()); });
  };
  EXPECT_EQ(check_sync_access(*account_).error(), AccountError::Busy);
  const std::string valid = service_.state().access_token;
  change_vault([&](VaultRecord& vault) {
    vault.session->access = platform::SecretText(std::string(valid));
  });
  EXPECT_EQ(refresh_account_view(*account_).error(), AccountError::Busy);
  hooked_->during = nullptr;
  EXPECT_EQ(stored_vault()->session->profile, before->session->profile);
}

TEST_F(SessionOperationsTest, MembershipInstantsOutOfRangeLeaveTheProfileAsItWas) {
  signed_in();
  auto state = refresh_account_view(*account_);
  ASSERT_TRUE(state) << code(state.error());
  EXPECT_EQ(state->kind, AccountSessionState::Kind::signed_in);
  ASSERT_TRUE(state->profile);
  EXPECT_EQ(state->profile->email, service_.state().email);
  const auto membership = [](std::uint64_t expires, std::uint64_t deletion) {
    return R"("membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":)" +
           std::to_string(expires) + R"(,"cloudDeletionAtUnixMillis":)" + std::to_string(deletion) +
           "}";
  };
  struct Case {
    std::string membership;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {membership(5, 5), false},
      {membership(5, 253402300800000), false},
      {membership(5, 253402300799999), true},
  };
  for (const auto& c : cases) {
    const auto before = stored_vault()->session->profile;
    service_.update([&](auto& s) { s.profile_json = c.membership; });
    auto refreshed = refresh_account_view(*account_);
    EXPECT_EQ(refreshed.has_value(), c.accepted) << c.membership;
    if (!c.accepted) {
      EXPECT_EQ(refreshed.error(), AccountError::InvalidResponse);
      EXPECT_EQ(stored_vault()->session->profile, before);
    } else {
      EXPECT_EQ(stored_vault()->session->profile->membership->cloud_deletion_at_unix_millis,
                253402300799999u);
    }
  }
  // A profile of another device is refused and nothing is written.
  service_.update([](auto& s) {
    s.profile_json.clear();
    s.device_id = std::string(32, 'e');
  });
  EXPECT_EQ(refresh_account_view(*account_).error(), AccountError::InvalidResponse);
}

TEST_F(SessionOperationsTest, WhileASignInWaitsWritersAreBusyAndTheViewAnswers) {
  signed_in();
  auto listener = bind_callback_listener("en");
  auto attempt = run_login_flow(*account_, login(), listener->redirect_uri(),
                                std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(attempt) << code(attempt.error());
  EXPECT_EQ(ensure_fresh_session(*account_).error(), AccountError::Busy);
  EXPECT_EQ(check_sync_access(*account_).error(), AccountError::Busy);
  EXPECT_EQ(logout_account_session(*account_).error(), AccountError::Busy);
  EXPECT_EQ(reset_account_credentials_core(*account_).error(), AccountError::Busy);
  auto view = account_view_state(*account_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->sign_in.phase, SignInPhase::waiting);
  EXPECT_EQ(view->session.kind, AccountSessionState::Kind::signed_in);
}

TEST_F(SessionOperationsTest, SigningOutRemovesTheSessionEvenWhenTheServiceIsUnreachable) {
  // No vault at all: nothing to do, nothing asked.
  EXPECT_EQ(logout_account_session(*account_).value(), AccountLogoutResult{});
  EXPECT_EQ(service_.request_count("/device-auth/logout"), 0u);
  EXPECT_EQ(read_account_session(*account_).value(), AccountSessionState::signed_out());

  signed_in();
  const std::string key = std::string(stored_vault()->installation_key.view());
  service_.script("/device-auth/logout", reply(503, ""));
  EXPECT_EQ(logout_account_session(*account_).value(),
            AccountLogoutResult{AccountError::ServiceUnavailable});
  auto vault = stored_vault();
  ASSERT_TRUE(vault);
  EXPECT_FALSE(vault->session);
  EXPECT_EQ(vault->installation_key.view(), key);
  EXPECT_EQ(read_account_session(*account_).value(), AccountSessionState::signed_out());
  EXPECT_EQ(ensure_fresh_session(*account_).error(), AccountError::LoginRequired);
  // Signed out, there is no second request.
  EXPECT_EQ(logout_account_session(*account_).value(), AccountLogoutResult{});
  EXPECT_EQ(service_.request_count("/device-auth/logout"), 1u);
}

TEST_F(SessionOperationsTest, OnlyUnreadableCredentialsAreReset) {
  EXPECT_EQ(reset_account_credentials_core(*account_).error(), AccountError::InvalidLoginRequest);
  signed_in();
  EXPECT_EQ(reset_account_credentials_core(*account_).error(), AccountError::InvalidLoginRequest);
  EXPECT_TRUE(stored_vault()->session);

  ASSERT_TRUE(platform::write_generic_credential(
      {store_->target_name(), store_->user_name(), "test"}, R"({"version":2})"));
  EXPECT_EQ(reload_account_credentials(*account_).error(), AccountError::CredentialsInvalid);
  EXPECT_EQ(read_account_session(*account_).error(), AccountError::CredentialsInvalid);
  ASSERT_TRUE(reset_account_credentials_core(*account_));
  auto vault = stored_vault();
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->installation_key.view().size(), 43u);
  EXPECT_FALSE(vault->session);
  EXPECT_FALSE(vault->exchange_pending);
  EXPECT_TRUE(reload_account_credentials(*account_));
}

TEST_F(SessionOperationsTest, ALeaseHoldsTheSessionItWasGivenFor) {
  signed_in();
  auto fresh = ensure_fresh_session(*account_);
  ASSERT_TRUE(fresh);
  {
    auto lease = load_signed_in_session(*account_, *fresh);
    ASSERT_TRUE(lease) << code(lease.error());
    EXPECT_EQ(ensure_fresh_session(*account_).error(), AccountError::Busy);
  }
  // A renewal in between replaced the token the caller holds.
  change_vault([](VaultRecord& vault) { vault.session->access_valid_until = k_now + 5; });
  ASSERT_TRUE(ensure_fresh_session(*account_));
  EXPECT_EQ(load_signed_in_session(*account_, *fresh).error(), AccountError::LoginRequired);
}

TEST_F(SessionOperationsTest, TheSessionStateFollowsTheVault) {
  EXPECT_EQ(read_account_session(*account_).value(), AccountSessionState::signed_out());
  signed_in();
  auto state = read_account_session(*account_).value();
  EXPECT_EQ(state.kind, AccountSessionState::Kind::signed_in);
  EXPECT_EQ(state.account_id, service_.state().account_id);
  EXPECT_EQ(state.device_id, service_.state().device_id);
  // The access token's own expiry does not count for the state.
  change_vault([](VaultRecord& vault) { vault.session->access_valid_until = 1; });
  EXPECT_EQ(read_account_session(*account_)->kind, AccountSessionState::Kind::signed_in);
  change_vault([](VaultRecord& vault) { vault.exchange_pending = true; });
  EXPECT_EQ(read_account_session(*account_).value(),
            AccountSessionState::needs(AccountError::ExchangeInterrupted));
  change_vault([](VaultRecord& vault) { vault.reauthentication_required = true; });
  EXPECT_EQ(read_account_session(*account_).value(),
            AccountSessionState::needs(AccountError::LoginRequired));
  // A new sign-in clears both flags.
  clock_->unix.store(0);
  ASSERT_TRUE(sign_in());
  EXPECT_EQ(read_account_session(*account_)->kind, AccountSessionState::Kind::signed_in);
}

}  // namespace session_operations_test
}  // namespace corvane::host_services::testing
