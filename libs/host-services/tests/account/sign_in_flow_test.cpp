/*
 * Drives whole sign-ins against a scripted account service and a recording browser opener, then
 * checks the rules beneath them one by one. An attempt starts with a bound listener, whose address
 * goes into the start request; the reply becomes a published prompt, the page is opened, the
 * callback brings a code, and the exchange turns that code into a stored session. The flow tests
 * look at three places afterwards: the requests the service saw, the stored vault and the pending
 * slot, which holds one attempt at a time. The last tests call the slot and the validators
 * directly.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "account_service_fixture.hpp"
#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/base64url.hpp"
#include "corvane/json/value.hpp"

namespace corvane::host_services::testing {
namespace sign_in_flow_test {

// `extra` follows the last member, so it must bring its own leading comma. The values are pasted
// in without JSON escaping.
std::string start_reply(const std::string& origin, const std::string& id,
                        const std::string& extra = "", std::uint64_t expires = 600) {
  return R"({"requestId":")" + id + R"(","authorizationUri":")" + origin +
         "/en/account/device/?request=" + id + R"(","expiresIn":)" + std::to_string(expires) +
         extra + "}";
}

// The body member `key` of the recorded request to `path`.
std::string member_of(const AccountTestService& service, const std::string& path,
                      const std::string& key) {
  // Only the first request to the path counts. No such request, a body that is not a JSON object,
  // and a missing or non-string member all give an empty string, so a caller comparing two results
  // should also check that one of them is not empty.
  for (const auto& request : service.requests()) {
    if (request.path != path) continue;
    auto value = json::parse_value(request.body);
    if (!value) return "";
    const json::Object* object = value->if_object();
    if (object == nullptr) return "";
    const json::Value* found = object->find(key);
    if (found == nullptr || found->if_string() == nullptr) return "";
    return *found->if_string();
  }
  return "";
}

using SignInFlowTest = AccountServiceTest;

TEST_F(SignInFlowTest, ABrowserSignInStoresTheSessionWithPkceChecked) {
  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << code(signed_in.error());
  const auto state = service_.state();
  EXPECT_EQ(*signed_in, (SignedInDevice{state.account_id, state.device_id}));

  // The browser got the success page; the service saw one start and one exchange.
  const std::vector<std::string> pages = browser_.pages();
  // Must be an ASSERT, as the lines below index the first page.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].starts_with("HTTP/1.1 200 OK\r\n")) << pages[0];
  EXPECT_NE(pages[0].find("Sign-in authorized"), std::string::npos);
  EXPECT_EQ(service_.request_count("/device-auth/start"), 1u);
  EXPECT_EQ(service_.request_count("/device-auth/exchange"), 1u);

  // The challenge is the S256 transform of the verifier that was exchanged.
  const std::string challenge = member_of(service_, "/device-auth/start", "codeChallenge");
  const std::string verifier = member_of(service_, "/device-auth/exchange", "codeVerifier");
  // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters once the
  // padding is left off.
  ASSERT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
  // The hash is taken over the verifier's text exactly as it was sent, not over any bytes that
  // text might decode to.
  EXPECT_EQ(challenge, base64url_encode(base::sha256(verifier)));
  EXPECT_EQ(member_of(service_, "/device-auth/start", "platform"), "linux");
  // Only the first 17 characters are compared, because the port after them differs from run to
  // run.
  EXPECT_EQ(member_of(service_, "/device-auth/start", "redirectUri").substr(0, 17),
            "http://127.0.0.1:");

  auto vault = stored_vault();
  ASSERT_TRUE(vault && vault->session);
  EXPECT_EQ(vault->session->account_id, state.account_id);
  EXPECT_EQ(vault->session->access.view(), state.access_token);
  EXPECT_EQ(vault->session->refresh.view(), state.refresh_token);
  EXPECT_FALSE(vault->session->profile);
  EXPECT_FALSE(vault->exchange_pending);
  EXPECT_FALSE(vault->reauthentication_required);
  // The key sent with the start must be the one kept in the vault, so that later requests can
  // present the same installation.
  EXPECT_EQ(member_of(service_, "/device-auth/start", "installationKey"),
            vault->installation_key.view());

  // The slot is idle again with the attempt's generation, and the lock is free.
  const auto [generation, view] = account_->pending()->snapshot_sign_in();
  // Finishing an attempt empties the slot but keeps its number; 1 means this was the first attempt
  // on it.
  EXPECT_EQ(generation, 1u);
  EXPECT_EQ(view.phase, SignInPhase::idle);
  EXPECT_TRUE(store_->lock_session());
}

TEST_F(SignInFlowTest, AVerifierThatDoesNotMatchItsChallengeIsRefusedByTheService) {
  // Bound before the challenge is filled in, because the address it listens on is part of the
  // challenge.
  auto listener = bind_callback_listener("en");
  ASSERT_TRUE(listener);
  LoginChallenge challenge;
  challenge.redirect_uri = listener->redirect_uri();
  challenge.state = clock_->random_secret();
  challenge.code_verifier = clock_->random_secret();
  // Hashes a fresh secret instead of code_verifier, so the challenge is well formed but belongs to
  // another verifier. login_flow_steps is used here because it takes a ready-made challenge.
  challenge.code_challenge =
      platform::SecretText(base64url_encode(base::sha256(clock_->random_secret().view())));
  auto attempt = login_flow_steps(*account_, login(), std::move(challenge), cancel_);
  ASSERT_TRUE(attempt) << code(attempt.error());
  ASSERT_TRUE(open_login_page(*attempt, browser_));
  auto result = complete_browser_login(std::move(*attempt), *listener);
  // The start and the callback succeed, so the mismatch first shows at the exchange.
  EXPECT_EQ(result.error(), AccountError::LoginRequired);
  auto vault = stored_vault();
  ASSERT_TRUE(vault);
  EXPECT_FALSE(vault->session);
  // A definite refusal leaves nothing interrupted.
  EXPECT_FALSE(vault->exchange_pending);
}

TEST_F(SignInFlowTest, TheUsersRefusalEndsTheSignInWithoutAnExchange) {
  // Set before the sign-in begins, so the browser's visit ends in a refusal instead of a code.
  service_.update([](auto& state) { state.approval = "deny"; });
  EXPECT_EQ(sign_in().error(), AccountError::AuthorizationDenied);
  const std::vector<std::string> pages = browser_.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Sign-in denied"), std::string::npos);
  // A refusal brings no code, so there is nothing to exchange and the vault must not be marked as
  // interrupted either.
  EXPECT_EQ(service_.request_count("/device-auth/exchange"), 0u);
  EXPECT_FALSE(stored_vault()->exchange_pending);
  EXPECT_EQ(account_->pending()->snapshot_sign_in().second.phase, SignInPhase::idle);
}

TEST_F(SignInFlowTest, AnExchangeWithoutAnAnswerLeavesTheVaultInterrupted) {
  // A 503 does not tell whether the code was used up. The stored mark therefore stays set, whereas
  // the definite refusal in the mismatch test leaves it cleared.
  service_.script("/device-auth/exchange", reply(503, ""));
  EXPECT_EQ(sign_in().error(), AccountError::ServiceUnavailable);
  auto vault = stored_vault();
  ASSERT_TRUE(vault);
  EXPECT_TRUE(vault->exchange_pending);
  EXPECT_FALSE(vault->session);
}

TEST_F(SignInFlowTest, ACancelEndsTheWaitPromptlyAndFreesTheSlot) {
  auto listener = bind_callback_listener("en");
  ASSERT_TRUE(listener);
  auto attempt = run_login_flow(*account_, login(), listener->redirect_uri(), cancel_);
  ASSERT_TRUE(attempt) << code(attempt.error());
  // This opener only records the address and nobody visits it, so no callback comes and the
  // attempt stays waiting until it is cancelled.
  RecordingOpener nothing;
  ASSERT_TRUE(open_login_page(*attempt, nothing));
  EXPECT_EQ(account_->pending()->snapshot_sign_in().second.phase, SignInPhase::waiting);
  // The thread works on `attempt` and `listener` by reference. `waiting` is declared after both
  // and so is destroyed first, which joins the thread while they still exist. The move happens on
  // that thread, so this one must not touch `attempt` from here on.
  auto waiting = std::async(std::launch::async,
                            [&] { return complete_browser_login(std::move(*attempt), *listener); });

  // A second sign-in meanwhile is busy and leaves the first as it was.
  const auto before = account_->pending()->snapshot_sign_in();
  auto other_listener = bind_callback_listener("en");
  // The second attempt brings its own listener and cancel flag, so Busy can only come from what
  // the two share through the account.
  EXPECT_EQ(run_login_flow(*account_, login(), other_listener->redirect_uri(),
                           std::make_shared<std::atomic<bool>>(false))
                .error(),
            AccountError::Busy);
  // Compares generation and view together; a refused attempt must not even use up a number.
  EXPECT_EQ(account_->pending()->snapshot_sign_in(), before);

  EXPECT_TRUE(cancel_login_attempt(*account_));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), AccountError::LoginCancelled);
  EXPECT_EQ(account_->pending()->snapshot_sign_in().second.phase, SignInPhase::idle);
  // With the slot empty there is nothing to cancel, and the call says so by returning false.
  EXPECT_FALSE(cancel_login_attempt(*account_));
  EXPECT_FALSE(stored_vault()->exchange_pending);
  EXPECT_TRUE(store_->lock_session());
}

// The user stops a sign-in while the service has not answered its start yet; the service then
// fails. What the user sees is the stop, not the service's failure.
TEST_F(SignInFlowTest, AStopWhileTheStartIsUnansweredEndsAsCancelledWhateverTheServiceSays) {
  // The three seconds leave a gap in which the stop can fall while the start is still unanswered.
  service_.script("/device-auth/start", reply(503, "").after(3s));
  auto listener = bind_callback_listener("en");
  ASSERT_TRUE(listener);
  auto starting = std::async(std::launch::async, [&] {
    return run_login_flow(*account_, login(), listener->redirect_uri(), cancel_);
  });
  // Waits up to 1000 times 10 ms, or ten seconds, until the service has recorded the request. A
  // stop sent earlier might find no attempt in the slot.
  for (int tries = 0; tries < 1000 && service_.request_count("/device-auth/start") == 0; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(service_.request_count("/device-auth/start"), 1u);
  EXPECT_TRUE(cancel_login_attempt(*account_));
  // The limit leaves ample room for the delayed reply, should the attempt end only once that has
  // come in.
  ASSERT_EQ(starting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(starting.get().error(), AccountError::LoginCancelled);
  EXPECT_EQ(account_->pending()->snapshot_sign_in().second.phase, SignInPhase::idle);
  EXPECT_TRUE(store_->lock_session());
}

TEST_F(SignInFlowTest, AnUnavailableBrowserLetsTheSignInWaitForTheCallback) {
  auto listener = bind_callback_listener("zh-CN");
  ASSERT_TRUE(listener);
  auto attempt = run_login_flow(*account_, login("zh-CN"), listener->redirect_uri(), cancel_);
  ASSERT_TRUE(attempt);
  RecordingOpener unavailable(std::unexpected(AccountError::BrowserUnavailable));
  // The caller gets the error, but the attempt lives on: the view keeps the outcome next to the
  // prompt, so the user can be shown the address to open by hand.
  EXPECT_EQ(open_login_page(*attempt, unavailable).error(), AccountError::BrowserUnavailable);
  auto view = account_->pending()->snapshot_sign_in().second;
  EXPECT_EQ(view.browser_outcome, std::optional<AccountError>(AccountError::BrowserUnavailable));
  ASSERT_TRUE(view.prompt);
  EXPECT_EQ(unavailable.opened(), std::vector<std::string>{view.prompt->authorization_address});

  // The user opens the address from the view; reopening replaces the outcome.
  ASSERT_TRUE(reopen_login_page(*account_, browser_));
  EXPECT_FALSE(account_->pending()->snapshot_sign_in().second.browser_outcome);
  auto signed_in = complete_browser_login(std::move(*attempt), *listener);
  ASSERT_TRUE(signed_in) << code(signed_in.error());
  // The page's language comes from the listener, which was bound with zh-CN.
  EXPECT_NE(browser_.pages()[0].find("登录授权已确认"), std::string::npos);
}

TEST_F(SignInFlowTest, StartRepliesAreCheckedBeforeThePromptIsPublished) {
  const std::string id = std::string(64, 'a');
  struct Case {
    std::string body;
    bool accepted;
  };
  const std::string origin = service_.origin();
  // The lifetime must lie between 1 and 600 seconds, and the request id must be 64 characters with
  // no capitals, which the 63-character and trailing 'A' cases test. Members such as interval or
  // userCode make the reply invalid, even though the rest of it is sound.
  const std::vector<Case> cases = {
      {start_reply(origin, id), true},
      {start_reply(origin, id, "", 0), false},
      {start_reply(origin, id, "", 601), false},
      {start_reply(origin, std::string(63, 'a') + "A"), false},
      {start_reply(origin, std::string(63, 'a')), false},
      {start_reply(origin, id, R"(,"interval":5)"), false},
      {start_reply(origin, id, R"(,"userCode":"ABCD")"), false},
  };
  for (const auto& c : cases) {
    service_.script("/device-auth/start", reply(200, c.body));
    auto listener = bind_callback_listener("en");
    auto attempt = run_login_flow(*account_, login(), listener->redirect_uri(), cancel_);
    EXPECT_EQ(attempt.has_value(), c.accepted) << c.body;
    if (!c.accepted) {
      EXPECT_EQ(attempt.error(), AccountError::InvalidResponse) << c.body;
    } else {
      EXPECT_EQ(attempt->prompt().authorization_address,
                origin + "/en/account/device/?request=" + id);
      EXPECT_EQ(attempt->prompt().poll_interval, 0u);
    }
    // Assigning an error destroys the attempt held here, and that releases the slot. Without it
    // the accepted case would still be pending at the next check.
    attempt = std::unexpected(AccountError::Busy);
    EXPECT_EQ(account_->pending()->snapshot_sign_in().second.phase, SignInPhase::idle) << c.body;
  }
}

TEST_F(SignInFlowTest, TheDeadlineEndsAnAttemptAndReopeningAfterTheExpiry) {
  // Two clocks are set apart on purpose: the prompt's expiry is in Unix seconds, 1'700'000'000 +
  // 600, and the attempt's deadline in monotonic milliseconds, 5'000 + 600 * 1000 = 605'000.
  clock_->unix.store(1'700'000'000);
  clock_->millis.store(5'000);
  auto listener = bind_callback_listener("en");
  auto attempt = run_login_flow(*account_, login(), listener->redirect_uri(), cancel_);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->prompt().expires_at, 1'700'000'600u);
  EXPECT_EQ(attempt->deadline_millis(), 605'000u);
  RecordingOpener opener;
  ASSERT_TRUE(reopen_login_page(*account_, opener));
  // Only the Unix clock moves here, so reopening goes by the prompt's expiry. The second named in
  // expires_at already counts as expired.
  clock_->unix.store(1'700'000'600);
  EXPECT_EQ(reopen_login_page(*account_, opener).error(), AccountError::AuthorizationExpired);
  clock_->millis.store(605'000);
  EXPECT_EQ(open_login_page(*attempt, opener).error(), AccountError::AuthorizationExpired);
  EXPECT_EQ(complete_browser_login(std::move(*attempt), *listener).error(),
            AccountError::AuthorizationExpired);
  // The one entry is from the first reopening; the refused calls never reached the opener.
  EXPECT_EQ(opener.opened().size(), 1u);
  // Nothing is pending any more.
  EXPECT_EQ(reopen_login_page(*account_, opener).error(), AccountError::InvalidLoginRequest);
}

TEST_F(SignInFlowTest, ReopeningNeedsAPublishedPromptThatWasNotCancelled) {
  RecordingOpener opener;
  EXPECT_EQ(reopen_login_page(*account_, opener).error(), AccountError::InvalidLoginRequest);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation =
      account_->pending()->begin_sign_in(flag, AuthorizationMode::browser).value();
  // The slot is taken but has no prompt yet, so there is no address to open.
  EXPECT_EQ(reopen_login_page(*account_, opener).error(), AccountError::InvalidLoginRequest);
  SignInPrompt prompt{"https://www.example.test/en/account/device/?request=x", std::nullopt,
                      clock_->unix_time_now() + 600, 0, AuthorizationMode::browser};
  ASSERT_TRUE(account_->pending()->publish_prompt(generation, prompt));
  ASSERT_TRUE(reopen_login_page(*account_, opener));
  EXPECT_TRUE(cancel_login_attempt(*account_));
  // The cancelled attempt has not been finished and still holds the slot with its prompt, yet its
  // page may no longer be opened.
  EXPECT_EQ(reopen_login_page(*account_, opener).error(), AccountError::InvalidLoginRequest);
  EXPECT_EQ(opener.opened().size(), 1u);
}

TEST(PendingSignInTest, OneAttemptAtATimeAndOnlyItsOwnGenerationCounts) {
  PendingSignIn slot;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(slot.request_sign_in_cancel());
  const std::uint64_t first = slot.begin_sign_in(flag, AuthorizationMode::browser).value();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(slot.begin_sign_in(flag, AuthorizationMode::browser).error(), AccountError::Busy);
  // Calls that carry another generation are turned away, each with its own error, and the phase
  // below shows that they changed nothing.
  EXPECT_EQ(slot.publish_prompt(first + 1, SignInPrompt{}).error(), AccountError::Busy);
  EXPECT_EQ(slot.record_browser_outcome(first + 1, {}).error(), AccountError::InvalidLoginRequest);
  EXPECT_EQ(slot.snapshot_sign_in().second.phase, SignInPhase::starting);
  ASSERT_TRUE(slot.publish_prompt(first, SignInPrompt{}));
  // The recorded outcome is handed back to the caller, so the error here is the browser's and not
  // a failure to record it.
  EXPECT_EQ(
      slot.record_browser_outcome(first, std::unexpected(AccountError::BrowserUnavailable)).error(),
      AccountError::BrowserUnavailable);
  // Finishing with a foreign generation is ignored, so the late clean-up of one attempt cannot end
  // another.
  slot.finish_sign_in(first + 1);
  EXPECT_EQ(slot.snapshot_sign_in().second.phase, SignInPhase::waiting);
  EXPECT_TRUE(slot.request_sign_in_cancel());
  // Cancelling only raises the flag that begin_sign_in was given; the slot stays taken until its
  // owner finishes.
  EXPECT_TRUE(flag->load());
  slot.finish_sign_in(first);
  const auto [generation, view] = slot.snapshot_sign_in();
  EXPECT_EQ(generation, first);
  EXPECT_EQ(view.phase, SignInPhase::idle);
  EXPECT_FALSE(view.prompt);
  EXPECT_EQ(slot.begin_sign_in(flag, AuthorizationMode::browser).value(), first + 1);
}

TEST(SignInChecksTest, RedirectAddresses) {
  // The port must be 1 to 65535 in plain digits, without a sign or a leading zero. Only http with
  // a literal loopback address passes, so the name localhost is refused, and the path must match
  // to the last character.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/callback", true},   {"http://[::1]:8080/callback", true},
      {"http://127.0.0.1:65535/callback", true},  {"http://127.0.0.1:0/callback", false},
      {"http://127.0.0.1:08080/callback", false}, {"http://127.0.0.1:+8080/callback", false},
      {"http://127.0.0.1:65536/callback", false}, {"http://127.0.0.1:/callback", false},
      {"http://localhost:8080/callback", false},  {"https://127.0.0.1:8080/callback", false},
      {"http://127.0.0.1:8080/callback/", false},
  };
  for (const auto& [address, accepted] : cases) {
    EXPECT_EQ(check_redirect_uri(address).has_value(), accepted) << address;
  }
}

TEST(SignInChecksTest, LoginRequests) {
  std::string eighty;
  // Eighty of these characters take 240 bytes in UTF-8. That this name passes and one more
  // character fails shows that the limit counts characters, not bytes.
  for (int i = 0; i < 80; ++i) eighty += "桌";
  struct Case {
    LoginRequest request;
    bool accepted;
  };
  // A device name may not be empty, start or end with a blank, which includes the no-break space
  // U+00A0, or hold control characters such as tab or U+0085. The platform is matched with its
  // letter case.
  const std::vector<Case> cases = {
      {{"Desk", "linux", "en"}, true},         {{eighty, "windows", "zh-CN"}, true},
      {{eighty + "桌", "linux", "en"}, false}, {{" Desk", "linux", "en"}, false},
      {{"Desk\u00a0", "linux", "en"}, false},  {{"De\tsk", "linux", "en"}, false},
      {{"De\u0085sk", "linux", "en"}, false},  {{"", "linux", "en"}, false},
      {{"Desk", "macos", "zh-cn"}, false},     {{"Desk", "Linux", "en"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_login_request(c.request).has_value(), c.accepted) << c.request.device_name;
  }
}

TEST(SignInChecksTest, GrantsBecomeSessions) {
  // Both lifetimes sit at their upper limits, 900 seconds and 2'592'000 seconds (30 days), so
  // adding one to either must be refused.
  const DeviceGrant good{std::string(64, 'a'),
                         std::string(32, 'd'),
                         platform::SecretText(random_token()),
                         platform::SecretText(random_token()),
                         900,
                         2'592'000};
  auto session = session_from_grant(good, 1000);
  ASSERT_TRUE(session);
  // Lifetimes become absolute times by adding the given time: 1000 + 900 = 1900, and 1000 +
  // 2'592'000 = 2'593'000.
  EXPECT_EQ(session->access_valid_until, 1900u);
  EXPECT_EQ(session->refresh_valid_until, 2'593'000u);
  EXPECT_FALSE(session->profile);
  // Works on a copy of the good grant, so each refused case differs from it in a single field.
  const auto with = [&good](auto change) {
    DeviceGrant grant = good;
    change(grant);
    return grant;
  };
  // The refresh lifetime of 899 is one second less than the access lifetime of 900. The capital D
  // and the missing 64th character test the form of the two ids.
  const std::vector<DeviceGrant> refused = {
      with([](auto& g) { g.expires_in = 901; }),
      with([](auto& g) { g.expires_in = 0; }),
      with([](auto& g) { g.refresh_expires_in = 899; }),
      with([](auto& g) { g.refresh_expires_in = 2'592'001; }),
      with([](auto& g) { g.device_id = std::string(32, 'D'); }),
      with([](auto& g) { g.account_id = std::string(63, 'a'); }),
      with([](auto& g) { g.access_token = platform::SecretText(std::string("short")); }),
  };
  for (const auto& grant : refused) {
    EXPECT_EQ(session_from_grant(grant, 1000).error(), AccountError::InvalidResponse);
  }
  // Adding 900 here would wrap round to 799 and give a time long past, so the overflow has to be
  // caught and refused.
  EXPECT_EQ(session_from_grant(good, UINT64_MAX - 100).error(), AccountError::InvalidResponse);
}

TEST(BrowserOpenerTest, OnlyCheckedHttpsAddressesAreOpenedAsWrittenBack) {
  // Outer spaces go, scheme and host become lower case, the default port 443 is dropped and the
  // space in the path becomes %20. The result is written back from the parsed address, so what
  // gets opened is what was checked.
  EXPECT_EQ(checked_authorization_address(" HTTPS://WWW.Example.test:443/a b?x=1 ").value(),
            "https://www.example.test/a%20b?x=1");
  // Covers plain http, user names with and without a password, a fragment, another scheme and an
  // address with no host.
  for (const char* refused : {"http://www.example.test/", "https://user@www.example.test/",
                              "https://u:p@www.example.test/", "https://www.example.test/#top",
                              "javascript:alert(1)", "/relative"}) {
    EXPECT_EQ(checked_authorization_address(refused).error(), AccountError::InvalidResponse)
        << refused;
    // The opener makes the same check itself. InvalidResponse instead of BrowserUnavailable shows
    // that the address was refused before any browser came into it.
    EXPECT_EQ(DesktopBrowserOpener().open_authorization_url(refused).error(),
              AccountError::InvalidResponse)
        << refused;
  }
}

}  // namespace sign_in_flow_test
}  // namespace corvane::host_services::testing
