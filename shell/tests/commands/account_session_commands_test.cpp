// The account page's commands through the real frame, on the application's runtime over a real
// data folder, against the loopback account service (also the web site, so its approval page can
// be followed), with an unlocked private keyring. The desktop's opener on the runtime's search
// path is a script: it notes every address and, unless told to hold or to fail, follows a
// sign-in page to the loopback callback as a browser whose user approves does.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../support/command_harness.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/host_services/account/session_store.hpp"
#include "corvane/platform/credentials/secret_store.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/shell/json_text.hpp"
#include "support/account_test_service.hpp"
#include "support/shared_keyring.hpp"

namespace corvane::shell::testing {
namespace account_session_commands_test {

using namespace std::chrono_literals;
using host_services::testing::AccountTestService;
using host_services::testing::reply;

// Marks the process started by the last test and carries the path of the file it writes its
// outcome to. Without it the helper test skips itself.
constexpr const char* k_no_bus_variable = "CORVANE_ACCOUNT_NO_BUS_SCENARIO";
// Part of what names the vault entry. It has to match what the runtime uses, or vault_store would
// open an entry the runtime does not read.
constexpr const char* k_bundle = "app.corvane.desktop";

// The one announcement these commands make. Tests compare whole lists of it, which checks the
// number and the content at once.
inline EmittedEvent account_invalidated() {
  return {"account://invalidated", R"({"query":"account_view"})"};
}

// A file that does not exist gives an empty list, so the opener's notes can be read before it has
// run.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The desktop's opener as the runtime finds it: notes each address, fails while `fail` exists,
// and follows a sign-in page unless `hold` exists.
void write_browser(const bootstrap::testing::RuntimeWorld& world, const fs::path& certificate) {
  // The notes and the switch files lie beside the data folder, where the fixture's folder() finds
  // them too.
  const fs::path folder = world.data().parent_path();
  // Single quotes keep spaces and shell characters in a path from being interpreted.
  const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
  // The order of the script's steps matters. The address is noted before the fail check, so failed
  // openings are counted too. Pages other than a sign-in end with success before hold is looked
  // at. The download runs in the background, so the opener returns at once, as a desktop's does,
  // instead of waiting for the sign-in to finish.
  bootstrap::testing::write_script(
      world.bin() / "xdg-open", "printf '%s\\n' \"$1\" >> " + quoted(folder / "opened") + "\n" +
                                    "[ -e " + quoted(folder / "fail") + " ] && exit 1\n" +
                                    "case \"$1\" in *'/account/device/'*) ;; *) exit 0 ;; esac\n" +
                                    "[ -e " + quoted(folder / "hold") + " ] && exit 0\n" +
                                    "( curl --silent --location --max-time 60 --cacert " +
                                    quoted(certificate) + " \"$1\" > /dev/null 2>&1 & )\nexit 0");
}

// Gives each test its own service, data folder and frame with a built runtime. Tests steer the
// user's side through the hold and fail files and the service's side through update and script,
// then compare answers, announcements and the service's request log.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& problem = host_services::testing::shared_keyring_problem();
    // Skipping returns from here with harness_ still null, which is why TearDown checks it.
    if (!problem.empty()) GTEST_SKIP() << "no private Secret Service: " << problem;
    ASSERT_TRUE(service_->running());
    service_->update([this](auto& state) { state.website_origin = service_->origin(); });
    certificate_ = world_->data().parent_path() / "root-ca.pem";
    // The temporary stream closes at the end of the statement, so the certificate is complete on
    // disk before the browser script or the runtime reads it.
    std::ofstream(certificate_) << service_->certificate_pem();
    write_browser(*world_, certificate_);
    const bootstrap::AccountServiceConfiguration configuration{
        service_->origin(), service_->origin(), service_->origin(), certificate_};
    // The configuration is captured by value, so the callback does not depend on this function's
    // locals.
    harness_ = std::make_unique<CommandHarness>(
        world_, nullptr, [configuration](bootstrap::RuntimeBuildInputs& inputs) {
          inputs.account_configuration = configuration;
        });
    ASSERT_TRUE(harness_->build_runtime());
  }

  void TearDown() override {
    // The page would have signed out or quit; a sign-in left waiting must not hold the test.
    if (harness_) {
      // There may be no runtime when building it failed.
      if (auto runtime = harness_->services()) runtime->begin_shutdown();
    }
  }

  fs::path folder() const { return world_->data().parent_path(); }
  std::vector<std::string> opened() const { return lines_of(folder() / "opened"); }
  void hold_browser(bool held) { set_file(folder() / "hold", held); }
  void fail_browser(bool failing) { set_file(folder() / "fail", failing); }
  // The file's presence is the whole switch, its content is empty. Removing a file that is not
  // there is no error, so a switch can be cleared twice.
  static void set_file(const fs::path& path, bool present) {
    if (present) {
      std::ofstream(path) << "";
    } else {
      fs::remove(path);
    }
  }

  CallRecord call(std::string_view name, std::string_view arguments = "{}") {
    return harness_->call(name, arguments);
  }

  // Waits until the account view shows the sign-in in `state`, with `member` when one is
  // named; its login object.
  json::Value wait_for_sign_in(const std::string& state, std::string_view member = {}) {
    // Asks for the view every 20 milliseconds for up to 60 seconds. The view announces nothing, so
    // asking often does not change the counts the tests compare.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const CallRecord view = call("account_view");
      json::Value parsed = view.value();
      // A refused view may not have the expected shape, so each step down is checked before it is
      // used.
      const json::Value* login = parsed.is_object() ? parsed.find("login") : nullptr;
      if (login && login->find("state") && login->find("state")->as_string() == state &&
          (member.empty() || login->find(member))) {
        // Returned as a copy, because login points into parsed, which ends with this round.
        return *login;
      }
      std::this_thread::sleep_for(20ms);
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the test goes on.
    ADD_FAILURE() << "the sign-in never reached " << state << " " << member;
    // Has the members that callers read without a check, such as browserError, so a timeout ends
    // in a failed comparison and not in a null pointer.
    return json::parse_value(R"({"state":"none","browserError":"none"})").value();
  }

  // Waits until the page has received `count` announcements since the test began: a sign-in
  // running beside the test's calls announces from its own thread, and an announcement that
  // comes late would otherwise be counted as a later call's.
  void wait_for_announcements(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop ends once at least count events are there; the exact comparison after it catches
    // one too many.
    while (harness_->events().size() < count && std::chrono::steady_clock::now() < deadline) {
      // Posted work runs only when asked for here, so each round lets waiting announcements
      // through.
      harness_->platform().run_posted();
      std::this_thread::sleep_for(5ms);
    }
    // A failure here leaves only this helper; the calling test continues.
    ASSERT_EQ(harness_->events(), std::vector<EmittedEvent>(count, account_invalidated()));
  }

  // Signs in through the browser; the sign-in's answer.
  CallRecord sign_in(std::string_view arguments = R"({"deviceName":null,"language":"en"})") {
    // This waits for the answer. A test that has to act while the sign-in is under way uses send
    // and wait instead.
    return call("login_account", arguments);
  }

  // A refused view gives "(no view)", which equals no state a test expects, so the comparison
  // fails with a readable text.
  std::string session_state() {
    json::Value view = call("account_view").value();
    const json::Value* session = view.is_object() ? view.find("session") : nullptr;
    return session ? session->find("state")->as_string() : "(no view)";
  }

  // The vault entry of the runtime's data folder at the service's origin.
  host_services::AccountSessionStore vault_store() const {
    // Data folder, origin and bundle together select the entry. The origin comes from service_, so
    // this cannot be called once a test has let the service go.
    return host_services::build_session_store(world_->data(), service_->origin(), k_bundle).value();
  }

  // Members are destroyed in reverse order: the harness with its runtime goes first, the service
  // it talks to last.
  std::unique_ptr<AccountTestService> service_ = std::make_unique<AccountTestService>();
  std::shared_ptr<bootstrap::testing::RuntimeWorld> world_ =
      std::make_shared<bootstrap::testing::RuntimeWorld>();
  fs::path certificate_;
  std::unique_ptr<CommandHarness> harness_;
};

// Returns the body of the first start request only, or empty text when there was none. After a
// second sign-in in the same test it would still show the first.
std::string start_body(const AccountTestService& service) {
  for (const auto& request : service.requests()) {
    if (request.path == "/device-auth/start") return request.body;
  }
  return {};
}

TEST_F(AccountCommands, ASignInThroughTheBrowserAnswersTheSessionAndBringsTheWindowBack) {
  EXPECT_EQ(call("account_view").json,
            R"({"session":{"state":"signed_out"},"login":{"state":"idle"}})");
  // The platform counts calls from the beginning, so tests note the number first and compare the
  // difference.
  const int shown = harness_->platform().show_calls;
  const CallRecord signed_in = sign_in();
  ASSERT_TRUE(signed_in.resolved) << format_call(signed_in);
  const std::string account = service_->state().account_id;
  const std::string device = service_->state().device_id;
  // The whole answer is compared as text, so the order of its members is part of what is checked.
  EXPECT_EQ(signed_in.json, R"({"state":"signed_in","profile":{"accountId":")" + account +
                                R"(","deviceId":")" + device +
                                R"(","email":"user@example.test","displayName":"Test User",)"
                                R"("syncAccess":{"state":"ready","deviceLimit":3,)"
                                R"("occupiedSeats":1,"verifiedAtUnixMillis":1700000000000}},)"
                                R"("accountId":")" +
                                account + R"(","deviceId":")" + device + R"("})");
  // Started, browser asked, ended; all before the answer.
  EXPECT_EQ(signed_in.events, (std::vector<EmittedEvent>(3, account_invalidated())));
  // Bringing the window back is posted, so the posted work has to run before the calls are
  // counted.
  harness_->platform().run_posted();
  EXPECT_EQ(harness_->platform().show_calls, shown + 1);

  // The device name is the product's with the platform, and the language is the page's.
  const std::string start = start_body(*service_);
  EXPECT_NE(start.find(R"x("deviceName":"Corvane (linux)")x"), std::string::npos) << start;
  EXPECT_NE(start.find(R"("platform":"linux")"), std::string::npos) << start;
  EXPECT_NE(start.find(R"("language":"en")"), std::string::npos) << start;
  // One address also shows that the sign-in asked the browser once and did not retry.
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_TRUE(opened()[0].starts_with(service_->origin() + "/en/account/device/?request="))
      << opened()[0];

  // The view reads it back, and no sign-in is under way any more; the access token never
  // reaches the page.
  const CallRecord view = call("account_view");
  EXPECT_EQ(view.json, R"({"session":)" + signed_in.json + R"(,"login":{"state":"idle"}})");
  EXPECT_EQ(view.json.find(service_->state().access_token), std::string::npos);
  // The sign-in's lease must be given back once it has ended, here as after a cancel or an expiry.
  EXPECT_EQ(harness_->services()->members().leases->held_count(), 0u);
}

TEST_F(AccountCommands, ADeviceNameIsSentAsGivenAndOneTheServiceWouldRefuseIsRefusedFirst) {
  const CallRecord named = sign_in(R"({"deviceName":"Studio PC","language":"zh-CN"})");
  ASSERT_TRUE(named.resolved) << format_call(named);
  EXPECT_NE(start_body(*service_).find(R"("deviceName":"Studio PC")"), std::string::npos);
  EXPECT_NE(start_body(*service_).find(R"("language":"zh-CN")"), std::string::npos);
  EXPECT_TRUE(opened().at(0).starts_with(service_->origin() + "/zh-CN/account/device/"));
  // Signs out first, so the refused attempts below begin without a session.
  ASSERT_TRUE(call("logout_account").resolved);

  // The log is cumulative; the same number after the loop proves that none of the refused requests
  // reached the service.
  const std::size_t starts = service_->request_count("/device-auth/start");
  struct Case {
    const char* arguments;
  };
  // An empty name, a name with spaces at its ends and an unknown language: these are valid
  // strings, so they pass the argument reader and are refused with a code by the account itself.
  for (const Case& c : {Case{R"({"deviceName":"","language":"en"})"},
                        Case{R"({"deviceName":" padded ","language":"en"})"},
                        Case{R"({"deviceName":null,"language":"fr"})"}}) {
    const CallRecord refused = sign_in(c.arguments);
    EXPECT_FALSE(refused.resolved) << c.arguments;
    EXPECT_EQ(refused.code(), "account_invalid_login_request") << format_call(refused);
    EXPECT_EQ(refused.message(), "account_invalid_login_request");
    // It never started: the last announcement only.
    EXPECT_EQ(refused.events, std::vector<EmittedEvent>{account_invalidated()}) << c.arguments;
  }
  EXPECT_EQ(service_->request_count("/device-auth/start"), starts);
}

TEST_F(AccountCommands, ACancelledSignInEndsQuietlyAndLeavesTheWindowWhereItIs) {
  // With no sign-in under way there is nothing to cancel, which is answered with false and not
  // refused.
  EXPECT_EQ(call("cancel_account_login").json, "false");
  // The held opener reports success but never follows the page. The sign-in therefore waits
  // without a browser error until something ends it.
  hold_browser(true);
  // Sent without waiting, since the answer comes only after the cancel further down.
  auto answered = harness_->send("login_account", R"({"deviceName":null,"language":"en"})");
  // Waiting for the prompt as well avoids reading the view between the state and the prompt being
  // shown.
  const json::Value login = wait_for_sign_in("waiting", "prompt");
  ASSERT_NE(login.find("prompt"), nullptr);
  EXPECT_EQ(login.find("prompt")->find("mode")->as_string(), "browser");
  EXPECT_TRUE(login.find("prompt")->find("userCode")->is_null());
  EXPECT_FALSE(login.find("cancelRequested")->as_bool());
  EXPECT_EQ(login.find("browserError"), nullptr);
  // Started and the browser asked.
  wait_for_announcements(2);
  // The sign-in holds a lease while it waits, and a second one is refused meanwhile (and
  // announced all the same).
  EXPECT_EQ(harness_->services()->members().leases->held_count(), 1u);
  const CallRecord second = sign_in();
  EXPECT_EQ(second.code(), "account_busy") << format_call(second);
  EXPECT_EQ(second.events, std::vector<EmittedEvent>{account_invalidated()});
  EXPECT_EQ(harness_->services()->members().leases->held_count(), 1u);

  // Runs what was posted before the count is taken, so that a later call can only come from the
  // cancelled sign-in.
  harness_->platform().run_posted();
  const int shown = harness_->platform().show_calls;
  const CallRecord cancelled = call("cancel_account_login");
  EXPECT_EQ(cancelled.json, "true");
  const CallRecord ended = harness_->wait(answered);
  // The cancel announces nothing of its own: the one announcement after it is the sign-in's
  // end, which may reach the page before the cancel's answer does.
  EXPECT_EQ(harness_->events(), std::vector<EmittedEvent>(4, account_invalidated()));
  // Depending on timing, the sign-in's last announcement falls within the cancel's record or after
  // it, so zero and one are both right.
  EXPECT_LE(cancelled.events.size(), 1u);
  EXPECT_FALSE(ended.resolved);
  EXPECT_EQ(ended.code(), "account_login_cancelled");
  EXPECT_EQ(ended.message(), "account_login_cancelled");
  harness_->platform().run_posted();
  EXPECT_EQ(harness_->platform().show_calls, shown);
  EXPECT_EQ(harness_->services()->members().leases->held_count(), 0u);
  EXPECT_EQ(session_state(), "signed_out");
  EXPECT_EQ(call("cancel_account_login").json, "false");
  // Without an approval there is no code to exchange, so the service must not have been asked.
  EXPECT_EQ(service_->request_count("/device-auth/exchange"), 0u);
}

TEST_F(AccountCommands, ASignInThatRunsOutLeavesTheWindowWhereItIs) {
  // The service gives the sign-in one second.
  const std::string request(64, 'b');
  service_->script("/device-auth/start",
                   reply(200, R"({"requestId":")" + request + R"(","authorizationUri":")" +
                                  service_->origin() + "/en/account/device/?request=" + request +
                                  R"(","expiresIn":1,"interval":0})"));
  // Nobody approves, so the only way this sign-in can end is its time running out; the plain
  // waiting call is enough here.
  hold_browser(true);
  const int shown = harness_->platform().show_calls;
  const CallRecord expired = sign_in();
  EXPECT_EQ(expired.code(), "account_authorization_expired") << format_call(expired);
  // The three are the start, the browser being asked and the end, the same number as for a sign-in
  // that succeeds.
  EXPECT_EQ(expired.events, (std::vector<EmittedEvent>(3, account_invalidated())));
  harness_->platform().run_posted();
  EXPECT_EQ(harness_->platform().show_calls, shown);
  EXPECT_EQ(harness_->services()->members().leases->held_count(), 0u);
  EXPECT_EQ(call("account_view").json,
            R"({"session":{"state":"signed_out"},"login":{"state":"idle"}})");
}

TEST_F(AccountCommands, ABrowserThatCannotStartLeavesTheSignInWaitingForTheUser) {
  // The opener still notes the address but reports failure, which shows up as browserError while
  // the sign-in stays alive.
  fail_browser(true);
  auto answered = harness_->send("login_account", R"({"deviceName":null,"language":"en"})");
  json::Value login = wait_for_sign_in("waiting", "browserError");
  EXPECT_EQ(login.find("browserError")->as_string(), "browser_unavailable");
  // Both early announcements have to be in before the next call, or a late one would be counted as
  // that call's.
  wait_for_announcements(2);

  // Opening it again from the view fails the same way, and is announced all the same.
  const CallRecord again = call("reopen_account_login");
  EXPECT_EQ(again.code(), "account_browser_unavailable") << format_call(again);
  EXPECT_EQ(again.events, std::vector<EmittedEvent>{account_invalidated()});

  // The browser works now: the page opened from the view completes the waiting sign-in.
  fail_browser(false);
  const CallRecord reopened = call("reopen_account_login");
  EXPECT_EQ(reopened.json, "null") << format_call(reopened);
  const CallRecord ended = harness_->wait(answered);
  ASSERT_TRUE(ended.resolved) << format_call(ended);
  EXPECT_EQ(ended.value().find("state")->as_string(), "signed_in");
  // The first opening, the failed reopening and the one that worked: the script notes an address
  // even when it then fails.
  EXPECT_EQ(opened().size(), 3u);
  // The same address shows that reopening continues the waiting sign-in and does not start a new
  // request.
  EXPECT_EQ(opened()[0], opened()[2]);
}

TEST_F(AccountCommands, ReopeningWithoutASignInIsRefusedAndStillAnnounced) {
  const CallRecord refused = call("reopen_account_login");
  EXPECT_EQ(refused.code(), "account_invalid_login_request");
  EXPECT_EQ(refused.events, std::vector<EmittedEvent>{account_invalidated()});
}

TEST_F(AccountCommands, AServiceThatRefusesTheStartFailsTheSignInAlone) {
  service_->script("/device-auth/start", reply(503, ""));
  const int shown = harness_->platform().show_calls;
  const CallRecord refused = sign_in();
  EXPECT_EQ(refused.code(), "account_service_unavailable") << format_call(refused);
  // A single announcement, against three for a sign-in that got going: the browser was not
  // reached.
  EXPECT_EQ(refused.events, std::vector<EmittedEvent>{account_invalidated()});
  // Any failure but a cancel or an expiry brings the window back.
  harness_->platform().run_posted();
  EXPECT_EQ(harness_->platform().show_calls, shown + 1);
  EXPECT_EQ(call("account_view").json,
            R"({"session":{"state":"signed_out"},"login":{"state":"idle"}})");
  // A command that has nothing to do with the account still works.
  EXPECT_TRUE(call("skills_snapshot", "{}").resolved);
}

TEST_F(AccountCommands, RecheckSyncAccessAndSignOutKeepTheViewCurrent) {
  ASSERT_TRUE(sign_in().resolved);

  // A device the membership does not cover is no failure: the session shows the refusal.
  service_->update([](auto& state) { state.sync_access_state = "membership_required"; });
  const CallRecord access = call("acquire_account_sync");
  ASSERT_TRUE(access.resolved) << format_call(access);
  EXPECT_EQ(access.value().find("profile")->find("syncAccess")->find("state")->as_string(),
            "membership_required");
  EXPECT_EQ(access.events, std::vector<EmittedEvent>{account_invalidated()});

  // Changes the name at the service only, so the new name in the answer must have been fetched by
  // the recheck.
  service_->update([](auto& state) { state.display_name = "Renamed"; });
  const CallRecord rechecked = call("recheck_account");
  ASSERT_TRUE(rechecked.resolved) << format_call(rechecked);
  EXPECT_EQ(rechecked.value().find("profile")->find("displayName")->as_string(), "Renamed");
  EXPECT_EQ(rechecked.events, std::vector<EmittedEvent>{account_invalidated()});

  // The service cannot end the session: the device is signed out all the same.
  service_->script("/device-auth/logout", reply(503, ""));
  const CallRecord out = call("logout_account");
  EXPECT_EQ(out.json, R"({"serverProblem":"service_unavailable"})") << format_call(out);
  EXPECT_EQ(out.events, std::vector<EmittedEvent>{account_invalidated()});
  EXPECT_EQ(session_state(), "signed_out");
  // Signing out again is no error and reports no problem with the service.
  EXPECT_EQ(call("logout_account").json, R"({"serverProblem":null})");

  // Signed out, the recheck has nothing to renew.
  const CallRecord nothing = call("recheck_account");
  EXPECT_EQ(nothing.code(), "account_login_required");
  EXPECT_EQ(nothing.events, std::vector<EmittedEvent>{account_invalidated()});
  EXPECT_EQ(call("acquire_account_sync").code(), "account_login_required");
}

TEST_F(AccountCommands, ASignInWhoseAccountCouldNotBeReadShowsTheSeatOnceItIsRead) {
  // The sign-in itself succeeds; only reading the account's details fails. The session is kept
  // with a profile that lacks the email.
  service_->script("/device-auth/session", reply(503, ""));
  const CallRecord signed_in = sign_in();
  ASSERT_TRUE(signed_in.resolved) << format_call(signed_in);
  EXPECT_EQ(signed_in.value().find("profile")->find("email"), nullptr) << signed_in.json;

  service_->clear_script("/device-auth/session");
  const CallRecord rechecked = call("recheck_account");
  ASSERT_TRUE(rechecked.resolved) << format_call(rechecked);
  // The answer is kept in a variable because profile refers into it.
  const json::Value answer = rechecked.value();
  const json::Value& profile = *answer.find("profile");
  EXPECT_EQ(profile.find("email")->as_string(), "user@example.test");
  ASSERT_NE(profile.find("syncAccess"), nullptr) << rechecked.json;
  EXPECT_EQ(profile.find("syncAccess")->find("state")->as_string(), "ready");
}

TEST_F(AccountCommands, ARenewalThatCannotReachTheServiceKeepsTheSignIn) {
  // Every use renews the access token: it is granted for no longer than the renewal margin.
  service_->update([](auto& state) { state.expires_in = 30; });
  ASSERT_TRUE(sign_in().resolved);
  const std::size_t renewals = service_->request_count("/device-auth/refresh");
  // Shows that the short grant really leads to renewals, otherwise the offline part below would
  // prove little.
  EXPECT_GT(renewals, 0u);
  // The network goes away: nothing listens at the service's address any more.
  service_.reset();
  // service_ is null from here on, so nothing below may use it, vault_store included.
  const CallRecord offline = call("recheck_account");
  EXPECT_EQ(offline.code(), "account_service_unavailable") << format_call(offline);
  // A failed renewal says nothing about whether the session is still valid, so the sign-in is
  // kept.
  EXPECT_EQ(session_state(), "signed_in");
}

TEST_F(AccountCommands, OnlyUnreadableCredentialsAreResetAndRecoveredOnesReadAgain) {
  // No session is stored yet, so there is nothing unreadable and the reset is refused; it cannot
  // serve as a second way to sign out.
  const CallRecord healthy = call("reset_account_credentials");
  EXPECT_EQ(healthy.code(), "account_invalid_login_request");
  EXPECT_EQ(healthy.events, std::vector<EmittedEvent>{account_invalidated()});
  EXPECT_EQ(call("recover_account_credentials").json, "null");

  ASSERT_TRUE(sign_in().resolved);
  const auto store = vault_store();
  // Writes over the session's entry from outside the application, under the same target and user
  // names, with content the runtime does not accept as a session.
  ASSERT_TRUE(platform::write_generic_credential({store.target_name(), store.user_name(), "test"},
                                                 R"({"version":2})"));
  // Recovering reads the vault again, so the changed entry is noticed although the runtime had a
  // working session a moment before.
  const CallRecord unreadable = call("recover_account_credentials");
  EXPECT_EQ(unreadable.code(), "account_credentials_invalid");
  EXPECT_EQ(unreadable.message(), "account_credentials_invalid");
  EXPECT_EQ(unreadable.events, std::vector<EmittedEvent>{account_invalidated()});
  // The view is refused as a whole here, so session_state would give "(no view)" until the reset.
  EXPECT_EQ(call("account_view").code(), "account_credentials_invalid");

  const CallRecord reset = call("reset_account_credentials");
  EXPECT_EQ(reset.json, "null") << format_call(reset);
  EXPECT_EQ(reset.events, std::vector<EmittedEvent>{account_invalidated()});
  EXPECT_EQ(session_state(), "signed_out");
  // After the reset the entry no longer stands in the way: recovering finds nothing unreadable.
  EXPECT_EQ(call("recover_account_credentials").json, "null");
}

TEST_F(AccountCommands, TheWebSiteOpensInTheBrowserInTheTwoLanguagesOnly) {
  for (const char* language : {"en", "zh-CN"}) {
    const CallRecord opened_page =
        call("open_account_website", std::string(R"({"language":")") + language + "\"}");
    EXPECT_EQ(opened_page.json, "null") << format_call(opened_page);
    // Opening the site changes nothing the account view shows, so nothing is announced, not even
    // on a refusal.
    EXPECT_TRUE(opened_page.events.empty());
  }
  // The language must match exactly: "zh-cn" and "EN" differ from the accepted ones only in case.
  for (const char* language : {"fr", "zh-cn", "EN", ""}) {
    const CallRecord refused =
        call("open_account_website", std::string(R"({"language":")") + language + "\"}");
    EXPECT_EQ(refused.code(), "account_invalid_login_request") << language;
    EXPECT_TRUE(refused.events.empty());
  }
  // Exactly two addresses: the refused languages did not reach the opener. This is checked before
  // the failing call below, which is noted too.
  EXPECT_EQ(opened(), (std::vector<std::string>{service_->origin() + "/en/account/",
                                                service_->origin() + "/zh-CN/account/"}));
  fail_browser(true);
  EXPECT_EQ(call("open_account_website", R"({"language":"en"})").code(),
            "account_browser_unavailable");
}

TEST_F(AccountCommands, DuringExitTheAccountIsBusyAndAWaitingSignInIsCancelled) {
  hold_browser(true);
  auto answered = harness_->send("login_account", R"({"deviceName":null,"language":"en"})");
  // The shutdown must meet a sign-in that is already waiting, otherwise this would test the
  // refusal of a new one.
  wait_for_sign_in("waiting");
  auto runtime = harness_->services();
  runtime->begin_shutdown();
  // The sign-in's end is awaited before the runtime is asked whether it is quiescent, since it
  // counts as work until then.
  const CallRecord ended = harness_->wait(answered);
  EXPECT_EQ(ended.code(), "account_login_cancelled") << format_call(ended);
  EXPECT_TRUE(runtime->is_quiescent());
  // One set of arguments serves all of these: the commands that need a language get it, so no
  // refusal for a missing key can hide the busy code.
  for (const char* name : {"account_view", "login_account", "recheck_account", "logout_account",
                           "acquire_account_sync", "reset_account_credentials",
                           "recover_account_credentials", "open_account_website"}) {
    const CallRecord busy = call(name, R"({"language":"en"})");
    EXPECT_EQ(busy.code(), "account_busy") << name << ": " << format_call(busy);
  }
  // Cancelling is still answered during exit, with false as the sign-in has already ended.
  EXPECT_EQ(call("cancel_account_login").json, "false");
  EXPECT_EQ(call("reopen_account_login").code(), "account_invalid_login_request");
}

// The arguments are read before the gate: a refusal names the key and the command, and the body
// never runs.
TEST(AccountCommandArguments, ARefusedArgumentWinsOverTheGate) {
  // No runtime is built here, so a call that gets past its arguments is stopped at the gate.
  CommandHarness harness;
  struct Case {
    const char* command;
    const char* arguments;
    const char* rejection;
  };
  // Where both arguments are wrong, deviceName is the one named, as it is read first. With {} it
  // is merely absent, which is allowed, so the refusal is about language.
  const std::vector<Case> cases = {
      {"login_account", R"({})",
       "invalid args `language` for command `login_account`: command login_account missing "
       "required key language"},
      {"login_account", R"({"language":null})",
       "invalid args `language` for command `login_account`: invalid type: null, expected a "
       "string"},
      {"login_account", R"({"deviceName":7,"language":"en"})",
       "invalid args `deviceName` for command `login_account`: invalid type: integer `7`, "
       "expected a string"},
      {"login_account", R"({"deviceName":false,"language":5})",
       "invalid args `deviceName` for command `login_account`: invalid type: boolean `false`, "
       "expected a string"},
      {"open_account_website", R"({})",
       "invalid args `language` for command `open_account_website`: command "
       "open_account_website missing required key language"},
      {"open_account_website", R"({"language":["en"]})",
       "invalid args `language` for command `open_account_website`: invalid type: sequence, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    const CallRecord refused = harness.call(c.command, c.arguments);
    EXPECT_FALSE(refused.resolved);
    // An argument refusal reaches the page as a plain JSON string, whereas the gate's refusal
    // carries a code.
    EXPECT_EQ(refused.json, json_string(c.rejection)) << c.command << " " << c.arguments;
    EXPECT_TRUE(refused.events.empty());
  }
  // Read, the call meets the gate.
  const CallRecord early = harness.call("login_account", R"({"language":"en"})");
  EXPECT_EQ(early.code(), "runtime_initializing");
  EXPECT_TRUE(early.events.empty());
  for (const char* name : {"account_view", "cancel_account_login", "reopen_account_login",
                           "logout_account", "recheck_account", "acquire_account_sync",
                           "reset_account_credentials", "recover_account_credentials"}) {
    EXPECT_EQ(harness.call(name, "{}").code(), "runtime_initializing") << name;
  }
}

// The second process of the test below: a desktop without a session bus.
TEST(AccountWithoutSecretServiceHelper, Run) {
  // In an ordinary run of all tests the variable is unset and the test skips itself.
  const char* outcome_file = std::getenv(k_no_bus_variable);
  if (outcome_file == nullptr) GTEST_SKIP() << "runs only as the no-bus scenario's process";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
  ::unsetenv("DISPLAY");
  std::string outcome;
  {
    // The environment above has to be changed before this, so that the runtime is built without a
    // bus to find.
    CommandHarness harness(nullptr, [](bootstrap::RuntimeBuildInputs& inputs) {
      inputs.account_configuration = bootstrap::AccountServiceConfiguration{
          "https://127.0.0.1:9", "https://127.0.0.1:9", "https://127.0.0.1:9", {}};
    });
    const bool built = harness.build_runtime();
    outcome += std::string("built=") + (built ? "yes" : "no");
    // Adds each result in the order of the calls. The parent compares one string, so the order
    // here and there must agree.
    const auto answer = [&](const char* name, const char* arguments) {
      const CallRecord record = harness.call(name, arguments);
      outcome += std::string(" ") + name + "=" + (record.resolved ? "resolved" : record.code());
    };
    answer("skills_snapshot", "{}");
    answer("discovery_snapshot", "{}");
    answer("account_view", "{}");
    answer("login_account", R"({"language":"en"})");
    answer("recover_account_credentials", "{}");
    answer("cancel_account_login", "{}");
  }
  // Written after the block has destroyed the harness, so an outcome file also means that the
  // runtime could be taken down without a bus.
  std::ofstream(outcome_file) << outcome;
}

TEST(AccountWithoutSecretService, TheRuntimeAndTheLibraryWorkAndTheAccountSaysWhy) {
  bootstrap::testing::TempFolder folder;
  const fs::path outcome = folder.path() / "outcome";
  // A separate process is used because the changed environment would otherwise reach the other
  // tests, which need the private keyring. The filter makes the child run the helper alone.
  corvane::test_support::HelperChild child(
      k_no_bus_variable, outcome.string(),
      {"--gtest_filter=AccountWithoutSecretServiceHelper.Run"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(120)), 0);
  std::ifstream in(outcome);
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Building the runtime and the two snapshots succeed without a keyring. Commands that need the
  // stored session name the missing credentials, while cancelling resolves, as it finds no sign-in
  // to end.
  EXPECT_EQ(text,
            "built=yes skills_snapshot=resolved discovery_snapshot=resolved "
            "account_view=account_credentials_unavailable "
            "login_account=account_credentials_unavailable "
            "recover_account_credentials=account_credentials_unavailable "
            "cancel_account_login=resolved");
}

}  // namespace account_session_commands_test
}  // namespace corvane::shell::testing
