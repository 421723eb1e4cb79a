/*
 * Pins the exact JSON text written for account sessions, profiles, sign-ins under way, the
 * combined view and sign-out results. Whole strings are compared, so a change in member order, or
 * between an omitted member, a null and an empty text, fails a test. Small builders supply a
 * minimal profile and a signed-in session, which the tests then extend. Complete replies are
 * unwrapped from a result with `value()`, while nested records go through `record_json` together
 * with the writer under test.
 */
#include "corvane/shell/wire/account_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace account_results_test {

namespace account = host_services;
using account::AccountError;
using account::AccountSessionState;
using testing::record_json;

// The parentheses matter: they ask for 64 copies of one character. With braces the two values
// would be taken as a list of characters, giving the two-character text `@a`.
const std::string k_account(64, 'a');
const std::string k_device(32, 'd');

// The last four members stay empty, and the writer leaves them out, so the JSON ends after the
// display name.
account::AccountProfile bare_profile() {
  return {k_account, k_device, "user@example.test", "Test User", {}, {}, {}, {}};
}

// The session gets its ids independently of the profile, so they are there even when `nullopt` is
// passed. The test of a profile never read depends on that.
AccountSessionState signed_in(std::optional<account::AccountProfile> profile) {
  AccountSessionState state;
  state.kind = AccountSessionState::Kind::signed_in;
  state.account_id = k_account;
  state.device_id = k_device;
  state.profile = std::move(profile);
  return state;
}

// Texts are matched by position, so a new error needs its text at the same place in this list. The
// size is asserted first because the loop indexes both lists with one counter. On a mismatch the
// message shows the error's own code.
TEST(AccountResults, EveryAccountErrorHasItsShortTextInOrder) {
  const std::vector<std::string_view> expected = {"credentials_unavailable",
                                                  "installation_invalid",
                                                  "invalid_credentials",
                                                  "busy",
                                                  "login_required",
                                                  "exchange_interrupted",
                                                  "service_unavailable",
                                                  "membership_required",
                                                  "device_limit",
                                                  "sync_required",
                                                  "invalid_response",
                                                  "invalid_login_request",
                                                  "authorization_pending",
                                                  "authorization_slow_down",
                                                  "authorization_expired",
                                                  "authorization_denied",
                                                  "rate_limited",
                                                  "cancelled",
                                                  "browser_unavailable"};
  const auto all = account::all_account_errors();
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(account_error_text(all[i]), expected[i]) << account::code(all[i]);
  }
}

// Both `needs` cases share the state `login_required`, and the code beside it tells the reasons
// apart. A signed-out session carries no code. A signed-in one gives both ids twice, inside the
// profile and again after it.
TEST(AccountResults, SessionsAreTaggedByStateFirst) {
  EXPECT_EQ(account_session_to_json_response(AccountSessionState::signed_out()).value(),
            R"({"state":"signed_out"})");
  EXPECT_EQ(
      account_session_to_json_response(AccountSessionState::needs(AccountError::LoginRequired))
          .value(),
      R"({"state":"login_required","code":"login_required"})");
  EXPECT_EQ(account_session_to_json_response(
                AccountSessionState::needs(AccountError::ExchangeInterrupted))
                .value(),
            R"({"state":"login_required","code":"exchange_interrupted"})");
  EXPECT_EQ(account_session_to_json_response(signed_in(bare_profile())).value(),
            R"({"state":"signed_in","profile":{"accountId":")" + k_account + R"(","deviceId":")" +
                k_device +
                R"(","email":"user@example.test","displayName":"Test User"},"accountId":")" +
                k_account + R"(","deviceId":")" + k_device + R"("})");
}

// Signed in, the profile reply lost: the view names the session's ids and invents no empty
// e-mail or name.
TEST(AccountResults, ASessionWhoseProfileWasNeverReadInventsNoBlanks) {
  // The profile object is still written, holding the two ids alone. The keys `email` and
  // `displayName` are absent rather than null or empty.
  EXPECT_EQ(account_session_to_json_response(signed_in(std::nullopt)).value(),
            R"({"state":"signed_in","profile":{"accountId":")" + k_account + R"(","deviceId":")" +
                k_device + R"("},"accountId":")" + k_account + R"(","deviceId":")" + k_device +
                R"("})");
}

TEST(AccountResults, AFullProfileWritesEveryMemberInOrder) {
  account::AccountProfile profile = bare_profile();
  account::AccountMembership membership;
  // The device limit of 0 must appear as 0, not be dropped as if unset. The capacity is 2 to the
  // power of 40, too large for 32 bits.
  membership.plan = account::AccountMembershipPlan{account::AccountMembershipTier::professional, 0,
                                                   1099511627776, 24};
  membership.cloud_usage = account::AccountCloudUsage{123, 1700000000000};
  membership.verified_at_unix_millis = 1;
  membership.expires_at_unix_millis = 2;
  // The largest unsigned 64-bit value, 2 to the power of 64 minus 1. It would turn negative in a
  // signed type and lose digits in a double, so the exact text shows that neither is used on the
  // way.
  membership.cloud_deletion_at_unix_millis = 18446744073709551615u;
  membership.notice = account::MembershipNotice::cloud_deletion_week;
  membership.automatic_failure = account::AutomaticRenewalFailure::mock_payment_failed;
  profile.membership = membership;
  // An error that is present but empty is written as `""`. Only an unset one is omitted, as the
  // second half of this test shows.
  profile.membership_error = "";
  profile.sync_access = account::SyncAccess{account::SyncAccessState::device_limit, 3, 3, 9};
  profile.sync_access_error = "account_service_unavailable";
  EXPECT_EQ(record_json(profile, write_account_profile),
            R"({"accountId":")" + k_account + R"(","deviceId":")" + k_device +
                R"(","email":"user@example.test","displayName":"Test User",)"
                R"("membership":{"plan":{"tier":"professional","deviceLimit":0,)"
                R"("capacityBytes":1099511627776,"versionRetentionMonths":24},)"
                R"("cloudUsage":{"usedBytes":123,"checkedAtUnixMillis":1700000000000},)"
                R"("verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,)"
                R"("cloudDeletionAtUnixMillis":18446744073709551615,)"
                R"("notice":"cloud_deletion_week","automaticFailure":"mock_payment_failed"},)"
                R"("membershipError":"",)"
                R"("syncAccess":{"state":"device_limit","deviceLimit":3,"occupiedSeats":3,)"
                R"("verifiedAtUnixMillis":9},)"
                R"("syncAccessError":"account_service_unavailable"})");

  // A membership with nothing but its times writes exactly those.
  profile = bare_profile();
  // The members are set by position: plan and usage empty, then the three times 5, 6 and 7, then
  // notice and failure empty. The four empty ones leave no key behind.
  profile.membership = account::AccountMembership{{}, {}, 5, 6, 7, {}, {}};
  // Zeros in a present record are values and are written, while the unset access error after it is
  // left out.
  profile.sync_access = account::SyncAccess{account::SyncAccessState::ready, 0, 0, 0};
  EXPECT_EQ(record_json(profile, write_account_profile),
            R"({"accountId":")" + k_account + R"(","deviceId":")" + k_device +
                R"(","email":"user@example.test","displayName":"Test User",)"
                R"("membership":{"verifiedAtUnixMillis":5,"expiresAtUnixMillis":6,)"
                R"("cloudDeletionAtUnixMillis":7},)"
                R"("syncAccess":{"state":"ready","deviceLimit":0,"occupiedSeats":0,)"
                R"("verifiedAtUnixMillis":0}})");
}

// The phase decides which members appear. Idle writes its state alone, starting adds the mode and
// the cancel flag, and waiting moves the mode into the prompt.
TEST(AccountResults, TheSignInUnderWayInEachPhase) {
  account::PendingSignInView idle;
  EXPECT_EQ(record_json(idle, write_account_login_state), R"({"state":"idle"})");

  account::PendingSignInView starting;
  starting.phase = account::SignInPhase::starting;
  starting.mode = account::AuthorizationMode::browser;
  starting.cancel_requested = true;
  EXPECT_EQ(record_json(starting, write_account_login_state),
            R"({"state":"starting","mode":"browser","cancelRequested":true})");

  account::PendingSignInView waiting;
  waiting.phase = account::SignInPhase::waiting;
  waiting.mode = account::AuthorizationMode::browser;
  // A prompt without a user code writes `"userCode":null`, whereas an unset browser outcome has no
  // key at all. The two kinds of absence differ on purpose in the expected text.
  waiting.prompt =
      account::SignInPrompt{"https://www.example.test/en/account/device/?request=r", std::nullopt,
                            1700000600, 0, account::AuthorizationMode::browser};
  EXPECT_EQ(record_json(waiting, write_account_login_state),
            R"({"state":"waiting","prompt":{"mode":"browser",)"
            R"("authorizationUri":"https://www.example.test/en/account/device/?request=r",)"
            R"("userCode":null,"expiresAt":1700000600,"pollInterval":0},)"
            R"("cancelRequested":false})");
  // The same view is changed in place. Its outer mode remains `browser`, yet the JSON says
  // `user_code`, so in this phase the mode is taken from the prompt. The browser's error stands
  // beside the prompt, before the cancel flag.
  waiting.browser_outcome = AccountError::BrowserUnavailable;
  waiting.prompt->user_code = "ABCD-EFGH";
  waiting.prompt->poll_interval = 5;
  waiting.prompt->mode = account::AuthorizationMode::user_code;
  EXPECT_EQ(record_json(waiting, write_account_login_state),
            R"({"state":"waiting","prompt":{"mode":"user_code",)"
            R"("authorizationUri":"https://www.example.test/en/account/device/?request=r",)"
            R"("userCode":"ABCD-EFGH","expiresAt":1700000600,"pollInterval":5},)"
            R"("browserError":"browser_unavailable","cancelRequested":false})");
}

TEST(AccountResults, TheAccountViewHoldsTheSessionThenTheSignIn) {
  // The sign-in comes first in the aggregate and, left empty, is idle. The JSON turns the order
  // round and writes the session first.
  account::AccountView view{{}, AccountSessionState::signed_out()};
  EXPECT_EQ(account_view_to_json_response(view).value(),
            R"({"session":{"state":"signed_out"},"login":{"state":"idle"}})");
}

TEST(AccountResults, ASignOutNamesTheServicesProblemOrNull) {
  // With no problem the key is still written, with null as its value.
  EXPECT_EQ(account_logout_to_json_response({}).value(), R"({"serverProblem":null})");
  EXPECT_EQ(account_logout_to_json_response({AccountError::ServiceUnavailable}).value(),
            R"({"serverProblem":"service_unavailable"})");
}

}  // namespace account_results_test
}  // namespace corvane::shell::wire
