// The cloud sync page's commands through the real frame, on the application's runtime over a
// real data folder, against the loopback account service with an unlocked private keyring: the
// account signs in through a browser script that follows the approval page, the service also
// serves the account's snapshot repository through Git's HTTP back end, and the background
// synchronisation runs on its own thread as it does in the application.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../support/command_harness.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/host_services/private_files.hpp"
#include "corvane/json/write.hpp"
#include "corvane/platform/testing/helper_child.hpp"
#include "corvane/shell/json_text.hpp"
#include "support/account_test_service.hpp"
#include "support/shared_keyring.hpp"

namespace corvane::shell::testing {
namespace account_sync_commands_test {

using namespace std::chrono_literals;
using host_services::testing::AccountTestService;
using host_services::testing::reply;

// The five invalidations a change of the whole library sends, in their order.
std::vector<EmittedEvent> all_invalidated() {
  // Tests compare this with vector equality, so the order, the event names and the exact payload
  // text all matter. Where other events may come first, only the last five received are compared
  // with it.
  return {discovery_invalidated(),
          skills_invalidated(),
          {"subagents://invalidated", R"({"query":"subagents_snapshot"})"},
          {"settings://invalidated", R"({"query":"settings_snapshot"})"},
          {"account://invalidated", R"({"query":"account_view"})"}};
}

// Members keep the order in which the value holds them, so comparing the result with a literal or
// with owner_json() also checks that order.
std::string compact(const json::Value& value) {
  return json::to_compact_string(value, json::KeyOrder::as_held);
}

// Polls every 20 ms, so done must bear being called many times. The call after the loop counts a
// condition that came true during the last sleep. The limit is looked at only between calls, so a
// slow done can overrun it.
template <typename F>
bool eventually(F done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// One service, one cloud folder and one data folder per test. SetUp prepares them but builds no
// runtime: a test first sets up what the runtime should find, then calls start(), and may use
// call() and sign_in() only after that.
class AccountSyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& problem = host_services::testing::shared_keyring_problem();
    // Skipping returns from SetUp at once and the test body does not run, but TearDown still does,
    // so it must cope with a harness that was never made.
    if (!problem.empty()) GTEST_SKIP() << "no private Secret Service: " << problem;
    ASSERT_TRUE(service_->running());
    auto made = host_services::TempDirectory::create();
    ASSERT_TRUE(made);
    cloud_.emplace(std::move(*made));
    service_->serve_git(cloud_->path());
    // Both origins lead back to the loopback service, so the sign-in page and the synchronisation
    // requests stay with the service this fixture can script and count.
    service_->update([this](auto& state) {
      state.website_origin = service_->origin();
      state.sync_origin = service_->origin();
    });
    // Two readers need this file: the runtime, through the configuration made in start(), and curl
    // in the browser script below.
    certificate_ = world_->data().parent_path() / "root-ca.pem";
    // The stream is a temporary that closes at the end of the statement, so the certificate is
    // complete on disk before anything opens it.
    std::ofstream(certificate_) << service_->certificate_pem();
    // The path goes into a shell script, where single quotes keep a space in it from splitting the
    // argument. The script runs curl in the background, so xdg-open returns at once while the
    // approval page is still being followed.
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    // The browser approves every sign-in page it is sent to.
    bootstrap::testing::write_script(
        world_->bin() / "xdg-open",
        "case \"$1\" in *'/account/device/'*) ;; *) exit 0 ;; esac\n( curl --silent --location "
        "--max-time 60 --cacert " +
            quoted(certificate_) + " \"$1\" > /dev/null 2>&1 & )\nexit 0");
  }

  void TearDown() override {
    // The harness is null when SetUp skipped or the test ended before start(), and there may be no
    // runtime to close in a harness that exists.
    if (harness_) {
      if (auto runtime = harness_->services()) runtime->begin_shutdown();
    }
  }

  // The application, with the account service at the loopback origin; `adjust` changes the
  // runtime's inputs further.
  void start(const CommandHarness::InputsAdjustment& adjust = nullptr) {
    // The three origins are the same address, and the certificate file lets the runtime verify the
    // loopback service's TLS connection.
    const bootstrap::AccountServiceConfiguration configuration{
        service_->origin(), service_->origin(), service_->origin(), certificate_};
    // The world is shared with the harness rather than handed over, so a test can still look into
    // the data folder, or put files there, while the runtime uses it.
    harness_ = std::make_unique<CommandHarness>(
        world_, nullptr, [configuration, adjust](bootstrap::RuntimeBuildInputs& inputs) {
          // Set before adjust runs, so a test's own adjustment has the last word on every input,
          // this one included.
          inputs.account_configuration = configuration;
          if (adjust) adjust(inputs);
        });
    // A fatal assertion in a helper leaves only the helper: the calling test goes on after a
    // failed start(). The same holds for sign_in().
    ASSERT_TRUE(harness_->build_runtime());
  }

  // Git nowhere to be found by the runtime.
  static void without_git(bootstrap::RuntimeBuildInputs& inputs) {
    // Both ways of finding Git have to be closed: the fixed places it is looked for in and the
    // search path. Leaving either open could let an installed Git be found and change the expected
    // git_required.
    inputs.git_fixed_candidates.clear();
    inputs.environment = agent_detection::EnvironmentView::fixed(
        {{"PATH", inputs.home.parent_path().string() + "/bin"}, {"HOME", inputs.home.string()}});
  }

  CallRecord call(std::string_view name, std::string_view arguments = "{}") {
    return harness_->call(name, arguments);
  }

  void sign_in() {
    // The approval comes from the xdg-open script written in SetUp, so no test has to confirm the
    // sign-in itself.
    const CallRecord signed_in = call("login_account", R"({"deviceName":null,"language":"en"})");
    ASSERT_TRUE(signed_in.resolved) << format_call(signed_in);
  }

  // The account's repository in the cloud, empty; false when Git could not make it.
  bool make_empty_cloud_repository() {
    // The folder is "m-" and the first 32 characters of the account's id, below the root given to
    // serve_git(). Tests that count Git traffic look for requests below "/m-" for the same reason.
    const fs::path repository =
        cloud_->path() / ("m-" + service_->state().account_id.substr(0, 32)) / "center-library.git";
    fs::create_directories(repository);
    // The result is zero only when the shell ran and Git succeeded, so a missing Git gives false
    // and the calling test stops at its assertion.
    return std::system(("git init --quiet --bare --initial-branch=main '" + repository.string() +
                        "' > /dev/null 2>&1")
                           .c_str()) == 0;
  }

  // Written by hand in the order in which the status holds the members, because it is compared as
  // text with compact(). The ids are read from the service at the time of the call, so call it
  // after sign_in().
  std::string owner_json() const {
    return R"({"accountId":")" + service_->state().account_id + R"(","deviceId":")" +
           service_->state().device_id + R"(","serviceOrigin":")" + service_->origin() + R"("})";
  }

  // Members are destroyed in reverse order, so the service outlives the harness whose runtime
  // talks to it.
  std::unique_ptr<AccountTestService> service_ = std::make_unique<AccountTestService>();
  // Empty until SetUp fills it, since creating the folder can fail and is not tried when the test
  // is skipped.
  std::optional<host_services::TempDirectory> cloud_;
  std::shared_ptr<bootstrap::testing::RuntimeWorld> world_ =
      std::make_shared<bootstrap::testing::RuntimeWorld>();
  fs::path certificate_;
  // Declared last so that it is destroyed first, while the world's folders, the cloud folder and
  // the service are still there for the runtime to use as it closes.
  std::unique_ptr<CommandHarness> harness_;
};

TEST_F(AccountSyncCommands, ASignedInLibrarySynchronizesOnItsScheduleAndOnDemandUntilSignOut) {
  ASSERT_TRUE(make_empty_cloud_repository());
  start();
  sign_in();
  // This request from the page is what starts the background worker. Without it the wait below
  // would find no pass.
  ASSERT_TRUE(call("ui_contributions").resolved);

  // The background pass a second later publishes the library as the cloud's first state.
  json::Value activity;
  // Until the first pass is recorded the status can be a plain null, so is_object() has to come
  // before find(). The value is kept outside the lambda so that a timeout prints the last status
  // seen.
  ASSERT_TRUE(eventually([&] {
    const CallRecord status = call("account_sync_status");
    activity = status.value();
    return status.resolved && activity.is_object() && !activity.find("report")->is_null();
  })) << compact(activity);
  EXPECT_TRUE(activity.find("problem")->is_null()) << compact(activity);
  EXPECT_EQ(activity.find("report")->find("state")->as_string(), "confirmed") << compact(activity);
  EXPECT_FALSE(activity.find("lastSuccessAt")->is_null());

  // On demand: the cloud holds the same library, so it is confirmed again.
  const CallRecord synced = call("synchronize_account");
  ASSERT_TRUE(synced.resolved) << format_call(synced);
  const json::Value answer = synced.value();
  EXPECT_EQ(answer.find("report")->find("state")->as_string(), "confirmed") << synced.json;
  // This checks only that the member is there: find() gives a pointer to it even when its value is
  // a JSON null.
  EXPECT_NE(answer.find("presentationProblem"), nullptr);
  // The size is asserted first because end() - 5 below would be undefined on a shorter list. The
  // background worker may have added earlier events, hence the look at the tail alone.
  ASSERT_GE(synced.events.size(), 5u);
  EXPECT_EQ(std::vector<EmittedEvent>(synced.events.end() - 5, synced.events.end()),
            all_invalidated());
  const json::Value after = call("account_sync_status").value();
  EXPECT_EQ(after.find("consecutiveFailures")->as_unsigned(), 0u);
  EXPECT_EQ(compact(*after.find("owner")), owner_json());

  // Signed out, the page has no status and a synchronization needs a sign-in again.
  ASSERT_TRUE(call("logout_account").resolved);
  EXPECT_EQ(call("account_sync_status").json, "null");
  EXPECT_EQ(call("synchronize_account").code(), "account_login_required");
}

TEST_F(AccountSyncCommands, AVersionOfTheCloudHistoryIsPreviewedAndRestoredUnderItsToken) {
  ASSERT_TRUE(make_empty_cloud_repository());
  start();
  sign_in();
  const CallRecord synced = call("synchronize_account");
  ASSERT_TRUE(synced.resolved) << format_call(synced);
  // Held in a variable because accepted points into it. Taking the pointer from a temporary value
  // would leave it dangling at the end of the statement.
  const json::Value answer = synced.value();
  const json::Value* accepted = answer.find("report")->find("accepted");
  ASSERT_NE(accepted, nullptr) << synced.json;
  const std::string revision = accepted->find("revision")->as_string();
  // The service keeps the accepted snapshot as the history's current version.
  service_->update([&](auto& state) {
    // Revision and digest are the ones the synchronisation has just reported, so the history entry
    // names a snapshot that the cloud repository really holds and the restore can fetch.
    state.history.push_back({revision, accepted->find("snapshotDigest")->as_string(),
                             "2026-01-02T03:04:05.000006Z", true});
  });

  const CallRecord preview = call("preview_account_history_restore",
                                  R"({"revision":")" + revision + R"(","mappings":{}})");
  ASSERT_TRUE(preview.resolved) << format_call(preview);
  EXPECT_TRUE(preview.events.empty());
  const json::Value shown = preview.value();
  EXPECT_EQ(shown.find("selected")->find("revision")->as_string(), revision);
  const std::string token = shown.find("confirmation")->as_string();

  // Only the confirmation varies, so the refusal and the success below differ in the token and in
  // nothing else.
  const auto restore = [&](const std::string& confirmation) {
    return call("apply_account_history_restore",
                R"({"revision":")" + revision + R"(","request":{"confirmation":")" + confirmation +
                    R"(","mappings":{},"protection":{"type":"directOverwrite"}}})");
  };
  // The wrong token goes first on purpose: the refusal must still tell every view, and must leave
  // the preview's real token usable for the restore that follows.
  const CallRecord stale = restore("not-the-token");
  EXPECT_FALSE(stale.resolved);
  EXPECT_EQ(stale.code(), "confirmation_required") << format_call(stale);
  EXPECT_EQ(stale.events, all_invalidated());

  const CallRecord restored = restore(token);
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  const json::Value outcome = restored.value();
  EXPECT_EQ(compact(*outcome.find("sourceProblems")), "[]");
  EXPECT_NE(outcome.find("presentationProblem"), nullptr);
  ASSERT_GE(restored.events.size(), 5u);
  EXPECT_EQ(std::vector<EmittedEvent>(restored.events.end() - 5, restored.events.end()),
            all_invalidated());
  // The restore has to have given its lease back by the time its answer arrives. One left behind
  // would keep the runtime from becoming quiescent when it closes.
  EXPECT_EQ(harness_->services()->members().leases->held_count(), 0u);
}

TEST_F(AccountSyncCommands, WithNobodySignedInASynchronizationFailsRecordsNothingAndTellsThePage) {
  start();
  const CallRecord refused = call("synchronize_account");
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.code(), "account_login_required") << format_call(refused);
  // The whole list is compared, not just its tail: this test never asks for ui_contributions, so
  // no background pass adds events of its own.
  EXPECT_EQ(refused.events, all_invalidated());
  const CallRecord status = call("account_sync_status");
  EXPECT_EQ(status.json, "null") << format_call(status);
  EXPECT_TRUE(status.events.empty());
  // A failure with no owner is recorded for nobody, so not even the folder for the activity
  // records may appear.
  EXPECT_FALSE(fs::exists(world_->data() / "sync-activity"));
  // Nothing asked the repository for.
  EXPECT_EQ(service_->request_count_below("/sync/"), 0u);
}

TEST_F(AccountSyncCommands, WithoutGitASynchronizationIsRecordedAsTheProblemOfThisDevice) {
  start(without_git);
  sign_in();
  const CallRecord refused = call("synchronize_account");
  EXPECT_EQ(refused.code(), "git_required") << format_call(refused);
  // A refused call carries its error as the value, so the code and the retryable flag are read
  // from the same object.
  EXPECT_FALSE(refused.value().find("retryable")->as_bool());
  EXPECT_EQ(refused.events, all_invalidated());

  const CallRecord status = call("account_sync_status");
  ASSERT_TRUE(status.resolved) << format_call(status);
  const json::Value activity = status.value();
  EXPECT_EQ(compact(*activity.find("owner")), owner_json());
  EXPECT_EQ(compact(*activity.find("problem")), R"({"code":"git_required","retryable":false})");
  // One failure, from the single call above, as the worker was never asked for here. With no
  // success yet, the report and the time of the last success stay null.
  EXPECT_EQ(activity.find("consecutiveFailures")->as_unsigned(), 1u);
  EXPECT_TRUE(activity.find("report")->is_null());
  EXPECT_TRUE(activity.find("lastSuccessAt")->is_null());
  EXPECT_TRUE(status.events.empty());

  // Once signed out there is nobody whose status it is.
  ASSERT_TRUE(call("logout_account").resolved);
  EXPECT_EQ(call("account_sync_status").json, "null");
}

TEST_F(AccountSyncCommands, AnOutcomeThatCouldNotBeRecordedMakesTheStatusUnavailableUntilOneIs) {
  start(without_git);
  sign_in();
  // The activity records cannot be written where a file stands in for their folder.
  std::ofstream(world_->data() / "sync-activity") << "not a folder";
  // The caller still gets the synchronisation's own error. The failed recording shows only in the
  // status asked for next.
  const CallRecord failed = call("synchronize_account");
  EXPECT_EQ(failed.code(), "git_required") << format_call(failed);
  const CallRecord unavailable = call("account_sync_status");
  EXPECT_EQ(unavailable.code(), "snapshot_sync_status_unavailable") << format_call(unavailable);

  // Removing the obstacle is not enough: the status stays unavailable until another
  // synchronisation has its outcome recorded.
  fs::remove(world_->data() / "sync-activity");
  EXPECT_EQ(call("account_sync_status").code(), "snapshot_sync_status_unavailable");
  EXPECT_EQ(call("synchronize_account").code(), "git_required");
  const CallRecord recorded = call("account_sync_status");
  ASSERT_TRUE(recorded.resolved) << format_call(recorded);
  // The count is 1 and not 2, because the first failure was never written and so is not counted
  // afterwards.
  EXPECT_EQ(recorded.value().find("consecutiveFailures")->as_unsigned(), 1u);
}

TEST_F(AccountSyncCommands, AnAccountThatMayNotSyncIsRefusedWithItsReason) {
  start();
  sign_in();
  struct Case {
    const char* state;
    const char* code;
  };
  for (const Case& c : {Case{"membership_required", "active_membership_required"},
                        Case{"device_limit", "membership_device_limit"},
                        Case{"not_enabled", "device_sync_required"}}) {
    // The state changes on the running service under the same sign-in, so each case also shows
    // that access is asked for anew on every run and not remembered from the one before.
    service_->update([&](auto& state) { state.sync_access_state = c.state; });
    const CallRecord refused = call("synchronize_account");
    EXPECT_EQ(refused.code(), c.code) << format_call(refused);
    EXPECT_EQ(refused.events, all_invalidated());
  }
  // The repository was never provisioned.
  EXPECT_EQ(service_->request_count("/sync/repository"), 0u);
}

// Takes the page's place so that a test can run passes directly on its own thread. The count is a
// plain int for that reason: no other thread touches it.
struct CountingNotifier final : bootstrap::RuntimeNotifier {
  bool reapply_settings() override { return true; }
  void invalidate_all() override { ++invalidated; }
  int invalidated = 0;
};

TEST_F(AccountSyncCommands, BackgroundPassesComeBackSoonerAfterARetryableFailure) {
  start();
  sign_in();
  auto runtime = harness_->services();
  CountingNotifier notifier;
  // A service that cannot answer now: the delay doubles from a minute up to a quarter hour.
  service_->script("/sync/repository/provision", reply(503, ""));
  // Each pair is the delay before a pass and the delay expected after it. Doubling 1 gives 2,
  // which is raised to 60; doubling 480 gives 960, which is cut to 900; 900 then stays where it
  // is.
  for (const auto& [previous, next] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {1, 60}, {60, 120}, {120, 240}, {240, 480}, {480, 900}, {900, 900}}) {
    // The previous delay is an argument and the next one is returned, so the whole sequence is
    // checked without waiting for any of it.
    EXPECT_EQ(runtime->background_account_sync(notifier, previous), next) << previous;
  }
  // Every pass of the signed-in owner tells the page, whatever its outcome.
  EXPECT_EQ(notifier.invalidated, 6);
  // One a retry cannot mend comes back after five minutes, whatever came before.
  service_->update([](auto& state) { state.sync_access_state = "membership_required"; });
  // Doubling would give 900 after 480, so 300 shows that the other rule applied. The access
  // refusal comes before the repository is provisioned, so the scripted 503 plays no part.
  EXPECT_EQ(runtime->background_account_sync(notifier, 480), 300u);
}

TEST_F(AccountSyncCommands, AWorkerThatCouldNotStartIsWhatTheStatusSays) {
  start([](bootstrap::RuntimeBuildInputs& inputs) {
    // Returning false reports that no thread was started, and the function handed over is dropped
    // without being run.
    inputs.start_sync_thread = [](std::function<void()>) { return false; };
  });
  sign_in();
  // The page's contributions are answered all the same.
  const CallRecord contributions = call("ui_contributions");
  EXPECT_TRUE(contributions.resolved) << format_call(contributions);
  const CallRecord status = call("account_sync_status");
  EXPECT_EQ(status.code(), "snapshot_sync_worker_unavailable") << format_call(status);
}

TEST_F(AccountSyncCommands, TheBackgroundSynchronizationRunsASecondAfterThePageAsks) {
  start(without_git);
  sign_in();
  // Taken before the call, so the time measured below can only be longer than the worker's own
  // wait, never shorter.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("ui_contributions").resolved);
  // Its pass is recorded and the page is told, in the order of a synchronization's events.
  ASSERT_TRUE(eventually([&] {
    const CallRecord status = call("account_sync_status");
    return status.resolved && status.json != "null";
  }));
  // The worker waits one second; 900 ms leaves some room while still failing if the pass ran at
  // once.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms);
  // The record is written before the page is told, so a status that is already there does not mean
  // that the events have arrived. They need a wait of their own.
  ASSERT_TRUE(eventually([&] { return harness_->events().size() >= 5; }));
  // One copy of the list, so that both iterators below belong to the same vector.
  const auto events = harness_->events();
  EXPECT_EQ(std::vector<EmittedEvent>(events.end() - 5, events.end()), all_invalidated());
  EXPECT_EQ(compact(*call("account_sync_status").value().find("problem")),
            R"({"code":"git_required","retryable":false})");

  // Between passes the worker never holds the exit back.
  const auto quitting = std::chrono::steady_clock::now();
  auto runtime = harness_->services();
  runtime->begin_shutdown();
  // After a failure that a retry cannot mend, the next pass is minutes away. Becoming quiescent
  // within seconds therefore shows that closing wakes the worker instead of letting its wait run
  // out.
  EXPECT_TRUE(eventually([&] { return runtime->is_quiescent(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - quitting, 5s);
}

TEST_F(AccountSyncCommands, QuittingDuringASynchronizationWaitsOnlyForTheRunInFlight) {
  start();
  sign_in();
  ASSERT_TRUE(call("ui_contributions").resolved);
  // The service takes three seconds to answer for the repository, then fails.
  service_->script("/sync/repository/provision", reply(503, "").after(3s));
  // Sent without waiting for the answer, so that the test can close the runtime while the command
  // is still running. The answer is collected by wait() further down.
  auto answered = harness_->send("synchronize_account", "{}");
  // Closing may begin only once the service has the request. Earlier, the run might be refused for
  // closing instead of being caught in flight.
  ASSERT_TRUE(
      eventually([&] { return service_->request_count("/sync/repository/provision") > 0; }));
  auto runtime = harness_->services();
  const auto quitting = std::chrono::steady_clock::now();
  runtime->begin_shutdown();
  // The run in flight keeps its lease until it returns; nothing else holds the exit back.
  EXPECT_FALSE(runtime->is_quiescent());
  const CallRecord ended = harness_->wait(answered);
  EXPECT_FALSE(ended.resolved) << format_call(ended);
  // The page was told before the answer (the start-up's events may come first).
  ASSERT_GE(ended.events.size(), 5u);
  EXPECT_EQ(std::vector<EmittedEvent>(ended.events.end() - 5, ended.events.end()),
            all_invalidated());
  EXPECT_TRUE(eventually([&] { return runtime->is_quiescent(); }, 20s));
  // The limit covers the three-second reply and leaves room for a slow machine, yet stays far
  // below any wait between passes.
  EXPECT_LT(std::chrono::steady_clock::now() - quitting, 10s);
  // No pass starts once closing began.
  const std::size_t asked = service_->request_count("/sync/repository/provision");
  // Longer than the worker's one-second start delay, so a pass that was still pending when closing
  // began would show up in the count.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(service_->request_count("/sync/repository/provision"), asked);
}

// While a synchronisation holds the repository (the background pass a sign-in or a settings
// change started), a review or its apply is refused at once with the repository's busy code,
// which the page may ask again with; once the synchronisation is done the same request answers.
TEST_F(AccountSyncCommands, AReviewAskedForDuringASynchronizationIsBusyAtOnceAndAnswersAfterIt) {
  ASSERT_TRUE(make_empty_cloud_repository());
  start();
  sign_in();
  // Fills the empty cloud repository first, so the held run below is a later synchronisation and
  // not the first publication.
  const CallRecord first = call("synchronize_account");
  ASSERT_TRUE(first.resolved) << format_call(first);
  // The next synchronisation stops at the cloud's Git until it is let go.
  service_->hold_git(true);
  // Counted after the hold is set and before the next run is sent, so any increase comes from a
  // request that the hold catches. From then on the synchronisation is known to have the
  // repository.
  const std::size_t git_before = service_->request_count_below("/m-");
  auto synchronized = harness_->send("synchronize_account", "{}");
  ASSERT_TRUE(eventually([&] { return service_->request_count_below("/m-") > git_before; }));
  // The token is made up. That does not matter here, since the busy refusal comes before any token
  // is looked at.
  const std::string apply =
      R"({"request":{"confirmation":"token","mappings":{},"protection":{"type":"directOverwrite"}}})";
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"preview_account_sync_review", R"({"mappings":{}})"},
           {"preview_account_sync_conflicts", R"({"resolutions":[],"mappings":{}})"},
           {"apply_account_sync_review", apply},
       }) {
    // The checks in this loop are non-fatal, so a mismatch still lets the test reach the line that
    // releases Git.
    const CallRecord refused = call(name, arguments);
    EXPECT_EQ(refused.code(), "snapshot_git_busy") << name << " " << format_call(refused);
    EXPECT_TRUE(refused.value().find("retryable")->as_bool()) << name;
  }
  // Has to come before the wait: the held synchronisation cannot answer until Git is let go.
  service_->hold_git(false);
  const CallRecord synced = harness_->wait(synchronized);
  EXPECT_TRUE(synced.resolved) << format_call(synced);
  const CallRecord previewed = call("preview_account_sync_review", R"({"mappings":{}})");
  // Only the busy code is ruled out. Whether there is anything to review after a completed
  // synchronisation is not this test's concern.
  EXPECT_NE(previewed.code(), "snapshot_git_busy") << format_call(previewed);
}

TEST_F(AccountSyncCommands, TheHistoryIsListedPageByPageWithTheCursorSentAsGiven) {
  start();
  sign_in();
  service_->update([](auto& state) {
    for (int i = 0; i < 51; ++i) {
      // Forty hexadecimal digits and the terminating null.
      char revision[41];
      // Counts down from 51 to 1, so every revision is distinct, and the first entry is the one
      // marked as current.
      std::snprintf(revision, sizeof revision, "%040x", 51 - i);
      state.history.push_back(
          {revision, std::string(64, 'e'), "2026-01-02T03:04:05.000006Z", i == 0});
    }
  });
  const CallRecord first = call("account_history_page", R"({"cursor":""})");
  ASSERT_TRUE(first.resolved) << format_call(first);
  const json::Value page = first.value();
  EXPECT_EQ(page.find("accountId")->as_string(), service_->state().account_id);
  // With 51 versions the first page is full at 50 and hands out a cursor, and the second holds the
  // one that is left.
  EXPECT_EQ(page.find("versions")->as_array().size(), 50u);
  EXPECT_EQ(page.find("nextCursor")->as_string(), "page-50");
  EXPECT_TRUE(first.events.empty());
  const CallRecord second = call("account_history_page", R"({"cursor":"page-50"})");
  ASSERT_TRUE(second.resolved) << format_call(second);
  EXPECT_EQ(second.value().find("versions")->as_array().size(), 1u);
  EXPECT_EQ(second.value().find("nextCursor")->as_string(), "");

  const std::size_t asked = service_->request_count("/sync/history");
  // One cursor has a space and the other a letter outside ASCII, written as a JSON escape. The
  // unchanged request count below shows that both are turned down before the service is asked.
  for (const char* arguments : {R"({"cursor":"a b"})", R"({"cursor":"caf\u00e9"})"}) {
    const CallRecord refused = call("account_history_page", arguments);
    EXPECT_EQ(refused.code(), "snapshot_history_invalid_request") << format_call(refused);
    EXPECT_TRUE(refused.events.empty());
  }
  EXPECT_EQ(service_->request_count("/sync/history"), asked);
  // The cursor is a required argument: leaving it out fails the call instead of meaning the first
  // page.
  EXPECT_FALSE(call("account_history_page", "{}").resolved);
}

TEST_F(AccountSyncCommands, PreviewsTellNothingAndAppliesTellEveryViewAfterARefusalToo) {
  start();
  // Closing first makes each command fail early, so no sign-in or cloud repository is needed. None
  // of them answers account_login_required, which shows that closing is noticed before the missing
  // account.
  harness_->services()->begin_shutdown();
  // The bare request object: the apply cases wrap it in their own arguments, the history one
  // beside a revision.
  const std::string request =
      R"({"confirmation":"token","mappings":{},"protection":{"type":"directOverwrite"}})";
  const std::string revision = std::string(40, 'a');
  // announces says whether the refused command still sends the five invalidations. Commands that
  // may change something do, those that only read do not.
  struct Case {
    std::string name;
    std::string arguments;
    std::string code;
    bool announces;
  };
  for (const Case& c : std::vector<Case>{
           {"preview_account_sync_review", R"({"mappings":{}})", "runtime_closing", false},
           {"apply_account_sync_review", R"({"request":)" + request + "}", "runtime_closing", true},
           {"preview_account_sync_conflicts", R"({"resolutions":[],"mappings":{}})",
            "runtime_closing", false},
           {"apply_account_sync_conflicts",
            R"({"request":{"confirmation":"token","resolutions":[],"mappings":{}}})",
            "runtime_closing", true},
           {"preview_account_history_restore",
            R"({"revision":")" + revision + R"(","mappings":{}})", "runtime_closing", false},
           {"apply_account_history_restore",
            R"({"revision":")" + revision + R"(","request":)" + request + "}", "runtime_closing",
            true},
           // A revision that cannot be one is refused before the lease, while closing too.
           {"preview_account_history_restore",
            R"({"revision":")" + std::string(40, 'A') + R"(","mappings":{}})",
            "snapshot_history_invalid_request", false},
           {"apply_account_history_restore",
            R"({"revision":")" + std::string(40, '0') + R"(","request":)" + request + "}",
            "snapshot_history_invalid_request", true},
           {"account_history_page", R"({"cursor":"a b"})", "snapshot_history_invalid_request",
            false},
           {"account_history_page", R"({"cursor":""})", "account_busy", false},
           {"synchronize_account", "{}", "account_busy", true},
           {"account_sync_status", "{}", "account_busy", false},
       }) {
    const CallRecord refused = call(c.name, c.arguments);
    EXPECT_FALSE(refused.resolved) << c.name;
    EXPECT_EQ(refused.code(), c.code) << c.name << " " << format_call(refused);
    // Both branches must have the same type, hence the spelled-out empty vector. Comparing the
    // full list means that a reading command may not send even one event.
    EXPECT_EQ(refused.events, c.announces ? all_invalidated() : std::vector<EmittedEvent>{})
        << c.name;
  }
}

// Serves two purposes: its presence tells the helper test to run, and its value is the file the
// helper writes its outcome to.
constexpr const char* k_no_bus_variable = "CORVANE_ACCOUNT_SYNC_NO_BUS_SCENARIO";

// The second process of the test below: a desktop without a session bus, with the background
// synchronisation started.
TEST(AccountSyncWithoutSecretServiceHelper, Run) {
  // An ordinary run of the whole suite also reaches this test, without the variable, and skips it.
  // A process of its own is needed because the environment changes below hold for the entire
  // process.
  const char* outcome_file = std::getenv(k_no_bus_variable);
  if (outcome_file == nullptr) GTEST_SKIP() << "runs only as the no-bus scenario's process";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus", 1);
  ::unsetenv("DISPLAY");
  std::string outcome;
  {
    // The harness lives in an inner block, so it is destroyed before the outcome is written. A
    // crash while it closes leaves no outcome file for the parent to accept.
    CommandHarness harness(nullptr, [](bootstrap::RuntimeBuildInputs& inputs) {
      inputs.account_configuration = bootstrap::AccountServiceConfiguration{
          "https://127.0.0.1:9", "https://127.0.0.1:9", "https://127.0.0.1:9", {}};
    });
    const bool built = harness.build_runtime();
    outcome += std::string("built=") + (built ? "yes" : "no");
    // Adds one word per command, such as " skills_snapshot=resolved", or the error code in place
    // of "resolved". The parent compares the whole line, so the order of these calls is part of
    // what it expects.
    const auto answer = [&](const char* name, const char* arguments) {
      const CallRecord record = harness.call(name, arguments);
      outcome += std::string(" ") + name + "=" + (record.resolved ? "resolved" : record.code());
    };
    answer("ui_contributions", "{}");
    // Its first pass has run and failed quietly by now.
    std::this_thread::sleep_for(1500ms);
    answer("synchronize_account", "{}");
    answer("account_sync_status", "{}");
    answer("account_history_page", R"({"cursor":""})");
    answer("skills_snapshot", "{}");
    answer("discovery_snapshot", "{}");
    auto runtime = harness.services();
    const auto quitting = std::chrono::steady_clock::now();
    runtime->begin_shutdown();
    // The wait allows 10 seconds but "prompt" needs less than 5, so a slow exit is reported as a
    // word in the outcome instead of ending the helper early.
    const bool quiet = eventually([&] { return runtime->is_quiescent(); }, 10s);
    outcome += std::string(" quit=") +
               (quiet && std::chrono::steady_clock::now() - quitting < 5s ? "prompt" : "slow");
  }
  std::ofstream(outcome_file) << outcome;
}

TEST(AccountSyncWithoutSecretService, TheLibraryWorksTheAccountSaysWhyAndQuittingIsPrompt) {
  bootstrap::testing::TempFolder folder;
  const fs::path outcome = folder.path() / "outcome";
  // The filter limits the child to the helper test, and the variable gives it the path of the
  // outcome file in this test's temporary folder.
  corvane::test_support::HelperChild child(
      k_no_bus_variable, outcome.string(),
      {"--gtest_filter=AccountSyncWithoutSecretServiceHelper.Run"});
  ASSERT_TRUE(child.started());
  // An exit code of zero is not proof enough, since a skipped helper also exits with zero. The
  // text comparison below settles it: with no file, the text read is empty and does not match.
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(120)), 0);
  std::ifstream in(outcome);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "built=yes ui_contributions=resolved "
            "synchronize_account=account_credentials_unavailable "
            "account_sync_status=account_credentials_unavailable "
            "account_history_page=account_credentials_unavailable "
            "skills_snapshot=resolved discovery_snapshot=resolved quit=prompt");
}

}  // namespace account_sync_commands_test
}  // namespace corvane::shell::testing
