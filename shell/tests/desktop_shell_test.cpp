/*
 * Drives DesktopShell through start-up, tray, exit and event handling against a fake platform and
 * a clock that moves only when told. ShellTest::start builds the shell and runs its setup; after
 * that a test calls the shell's handlers directly. Work meant for the window thread is queued on
 * the platform and takes effect only when the test calls run_posted, so tests of the watchdog and
 * of exits wait for a post, run it, and then look at the window, events, message boxes or quit
 * code. An exit request meets the navigation guard first and the closing of the runtime second.
 */
#include "corvane/shell/desktop_shell.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "corvane/base/uuid.hpp"
#include "support/fake_platform.hpp"

namespace corvane::shell {
namespace desktop_shell_test {

using testing::EmittedEvent;
using testing::FakePlatform;

// Starting the shutdown changes nothing here, so the test alone decides when the runtime becomes
// idle. The flag is atomic because the shell polls it away from the test's thread.
class FakeRuntime final : public DesktopRuntime {
 public:
  void begin_shutdown() override {}
  bool is_quiescent() override { return quiescent.load(); }
  std::atomic<bool> quiescent{true};
};

// The default for tests that need no runtime; a build that did happen would give an error rather
// than a runtime.
class NeverUsedFactory final : public RuntimeFactory {
 public:
  RuntimeOutcome build() override { return std::unexpected(ApiError::make("internal", "unused")); }
};

// Holds build() until the test fulfils the promise behind the future, which keeps a runtime in the
// middle of its build for as long as needed. With a promise fulfilled beforehand, build() returns
// at once.
class ReleasedFactory final : public RuntimeFactory {
 public:
  ReleasedFactory(std::shared_future<void> release, std::shared_ptr<FakeRuntime> runtime)
      : release_(std::move(release)), runtime_(std::move(runtime)) {}
  RuntimeOutcome build() override {
    release_.wait();
    return runtime_;
  }

 private:
  std::shared_future<void> release_;
  std::shared_ptr<FakeRuntime> runtime_;
};

class ShellTest : public ::testing::Test {
 protected:
  // Called by each test rather than from SetUp, because the arguments and the factory differ and
  // some tests prepare a runtime first.
  void start(std::vector<std::string> arguments = {},
             std::unique_ptr<RuntimeFactory> factory = std::make_unique<NeverUsedFactory>()) {
    ShellOptions options;
    options.arguments = std::move(arguments);
    options.clock = &clock;
    // The polls run in real time while the clock stands still, so 2 ms lets the shell notice an
    // advanced clock or an idle runtime almost at once.
    options.clock_poll = std::chrono::milliseconds(2);
    options.exit_poll = std::chrono::milliseconds(2);
    options.on_closing = [this] { ++closings; };
    shell = std::make_unique<DesktopShell>(platform, options);
    // A failed ASSERT here leaves only start(), not the test that called it.
    ASSERT_TRUE(shell->setup(std::move(factory), nullptr, nullptr).has_value());
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : platform.events()) names.push_back(event.name);
    return names;
  }

  // The clock and the platform are declared before the shell and so outlive it; the shell keeps
  // using both until it is destroyed.
  base::ManualClock clock{1'700'000'000'000};
  FakePlatform platform;
  std::unique_ptr<DesktopShell> shell;
  int closings = 0;
};

// Sessions count from 1. Until something asks for the runtime, its gate answers with an
// initializing error.
TEST_F(ShellTest, SetupCreatesTheHiddenWindowAndStartsTheFirstSession) {
  start();
  EXPECT_TRUE(platform.window_exists);
  EXPECT_FALSE(platform.window_visible);
  EXPECT_EQ(shell->state()->startup_session.load(), 1u);
  EXPECT_EQ(shell->state()->runtime->gate().error().code, "runtime_initializing");
}

// The limit includes its end: at 19,999 ms nothing is posted during 50 ms of polling, and one more
// millisecond makes 20,000 and fires.
TEST_F(ShellTest, WatchdogFiresAtTwentySecondsOfTheInjectedClock) {
  start();
  clock.advance_millis(19'999);
  EXPECT_FALSE(platform.wait_for_post(std::chrono::milliseconds(50)));
  clock.advance_millis(1);
  ASSERT_TRUE(platform.wait_for_post());
  // The watchdog only posts its decision; the window and the events change here, on the test's
  // thread.
  platform.run_posted();

  EXPECT_TRUE(platform.window_visible);
  EXPECT_TRUE(shell->state()->startup_settled.load());
  EXPECT_EQ(platform.events(),
            (std::vector<EmittedEvent>{
                {"settings://runtime-error", "\"settings_initialization_delayed\""}}));
  ASSERT_EQ(platform.message_boxes.size(), 1u);
  EXPECT_EQ(platform.message_boxes[0], k_interface_not_started_message);
}

// The message box is for a page that never asked for its settings. Once it has asked, the watchdog
// still shows the window but leaves the box out.
TEST_F(ShellTest, WatchdogShowsNoMessageWhenSettingsWereRequested) {
  start();
  shell->state()->settings_requested = true;
  clock.advance_millis(20'000);
  ASSERT_TRUE(platform.wait_for_post());
  platform.run_posted();
  EXPECT_TRUE(platform.window_visible);
  EXPECT_TRUE(platform.message_boxes.empty());
}

// The watchdog has already settled the start-up and shown the window. Hiding the window and
// clearing the events afterwards isolates what the late ready call does: it delivers the waiting
// settings request and leaves the window hidden.
TEST_F(ShellTest, LateReadyAfterTheWatchdogRecordsButDoesNotDecideAgain) {
  start();
  shell->open_settings_window();  // before start-up settled: left pending
  clock.advance_millis(25'000);
  ASSERT_TRUE(platform.wait_for_post());
  platform.run_posted();
  platform.hide_main_window();
  platform.clear_events();
  shell->finish_interface_ready();
  EXPECT_EQ(platform.events(), (std::vector<EmittedEvent>{{"settings://open", "null"}}));
  EXPECT_FALSE(platform.window_visible) << "the window decision ran only once";
}

TEST_F(ShellTest, OldSessionWatchdogDoesNothing) {
  start();
  // The running session is 1, so a check carrying any other number must change nothing.
  shell->startup_watchdog_check(7);
  EXPECT_FALSE(shell->state()->startup_settled.load());
  EXPECT_TRUE(platform.events().empty());
}

// The flags are set by hand to stand for a finished first session. Rebuilding the window must
// clear both, or the new page would be taken as already settled and its watchdog would have
// nothing to decide.
TEST_F(ShellTest, RecreatedWindowStartsANewSessionAndClearsTheFlags) {
  start();
  shell->state()->startup_settled = true;
  shell->state()->settings_requested = true;
  platform.window_exists = false;
  shell->restore_main_window();
  // Setup built the first window, so the rebuilt one makes two.
  EXPECT_EQ(platform.windows_built, 2);
  EXPECT_FALSE(platform.window_visible) << "a rebuilt window stays hidden until ready";
  EXPECT_FALSE(shell->state()->startup_settled.load());
  EXPECT_FALSE(shell->state()->settings_requested.load());
  EXPECT_EQ(shell->state()->startup_session.load(), 2u);
  // A check left over from session 1 arrives during session 2 and must not settle it.
  shell->startup_watchdog_check(1);
  EXPECT_FALSE(shell->state()->startup_settled.load()) << "the first session is over";
}

// No runtime-error event goes out here, unlike the failed show in the next test, where a window
// does exist.
TEST_F(ShellTest, WindowThatCannotBeRebuiltOnlyShowsTheMessage) {
  start();
  platform.window_exists = false;
  platform.fail_window_build = true;
  shell->restore_main_window();
  EXPECT_EQ(platform.message_boxes,
            (std::vector<std::string>{std::string(k_window_not_restored_message)}));
  EXPECT_TRUE(platform.events().empty());
}

TEST_F(ShellTest, WindowThatCannotBeShownReportsTheDesktopUnavailable) {
  start();
  platform.fail_show = true;
  shell->restore_main_window();
  EXPECT_EQ(
      platform.events(),
      (std::vector<EmittedEvent>{{"settings://runtime-error", "\"settings_system_unavailable\""}}));
  EXPECT_EQ(platform.message_boxes,
            (std::vector<std::string>{std::string(k_window_not_shown_message)}));
}

// One way of starting: how the application was launched, the login preference, whether a second
// launch came during start-up, and the visibility expected at the end.
struct ReadyCase {
  const char* name;
  bool login_start;
  bool hide_on_login;
  bool second_launch;
  bool shown;
};

// Joins the shared fixture with GoogleTest's parameter interface, so that start() and its members
// serve the table of cases too.
class InterfaceReadyTest : public ShellTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(InterfaceReadyTest, DecidesWhetherTheWindowIsShown) {
  const auto& c = GetParam();
  std::vector<std::string> arguments{"corvane"};
  if (c.login_start) arguments.push_back("--login-startup");
  start(arguments);
  // Set after setup but before the ready call, because the preference is consulted only when the
  // window decision is made.
  shell->state()->preferences.value.hide_on_login = c.hide_on_login;
  // A launch during start-up does not show the window at once. It is remembered, and outweighs
  // hiding at login when the page is ready.
  if (c.second_launch) shell->on_second_instance();
  EXPECT_FALSE(platform.window_visible) << "nothing is shown before the front end is ready";
  shell->finish_interface_ready();
  EXPECT_EQ(platform.window_visible, c.shown);
  EXPECT_TRUE(shell->state()->startup_settled.load());
}

// The window stays hidden only for a login start with hiding switched on and no second launch. The
// first case has hiding on as well, which must not matter for a normal start.
INSTANTIATE_TEST_SUITE_P(Starts, InterfaceReadyTest,
                         ::testing::Values(ReadyCase{"normal", false, true, false, true},
                                           ReadyCase{"login_shown", true, false, false, true},
                                           ReadyCase{"login_hidden", true, true, false, false},
                                           ReadyCase{"login_hidden_relaunched", true, true, true,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginStart, RecognisesOnlyTheWholeArgumentInAnyPosition) {
  EXPECT_TRUE(is_login_start({"corvane", "--x", "--login-startup"}));
  // Neither a longer argument that starts with the flag nor one cut short by a letter may count.
  EXPECT_FALSE(is_login_start({"corvane", "--login-startup=1", "--login-startu"}));
}

// Before the page is ready the request is only noted, with no event and no window. The ready call
// sends it once and clears the note; from then on each menu click sends its event directly.
TEST_F(ShellTest, SettingsRequestedDuringStartUpIsDeliveredOnceWhenReady) {
  start();
  shell->handle_tray_menu_event("open-settings");
  EXPECT_TRUE(platform.events().empty());
  EXPECT_FALSE(platform.window_visible);
  shell->finish_interface_ready();
  EXPECT_EQ(event_names(), (std::vector<std::string>{"settings://open"}));
  EXPECT_FALSE(shell->settings_open_pending());
  shell->handle_tray_menu_event("open-settings");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"settings://open", "settings://open"}));
}

TEST_F(ShellTest, InterfaceFailureSettlesAndShowsTheWindow) {
  start();
  shell->record_interface_failed();
  EXPECT_TRUE(platform.window_visible);
  EXPECT_TRUE(shell->state()->startup_settled.load());
}

// Keeping the application running is the default, so the first close only hides the window and
// posts nothing. With it switched off, closing becomes an exit request, which reaches the platform
// through a post and hence needs run_posted.
TEST_F(ShellTest, CloseHidesWhileKeepRunningElseRequestsExit) {
  start();
  shell->finish_interface_ready();
  shell->handle_close_request();
  EXPECT_FALSE(platform.window_visible);
  EXPECT_EQ(platform.posted_count(), 0u);

  shell->set_keep_running(false);
  shell->handle_close_request();
  platform.run_posted();
  EXPECT_EQ(platform.quit_code, 0) << "never-built runtime: the exit proceeds at once";
}

TEST_F(ShellTest, TrayMenuFollowsLanguageAndIgnoresUnknownItems) {
  start();
  EffectivePreferences preferences;
  ASSERT_TRUE(shell->apply_shell_preferences(preferences).has_value());
  ASSERT_TRUE(platform.tray.has_value());
  EXPECT_EQ((*platform.tray)[0].label, "打开主窗口") << "Chinese until the page reports a language";

  // A language report counts only if it carries the stored revision. With 5 stored, a report for 4
  // succeeds but leaves the Chinese labels, and one for 5 switches them to English.
  preferences.revision = 5;
  shell->store_preferences(preferences);
  EXPECT_TRUE(shell->refresh_tray_menu("en", 4).has_value());
  EXPECT_EQ((*platform.tray)[2].label, "退出") << "a stale revision changes nothing";
  EXPECT_TRUE(shell->refresh_tray_menu("en", 5).has_value());
  EXPECT_EQ((*platform.tray)[0].label, "Open main window");
  EXPECT_EQ((*platform.tray)[2].id, "exit-app");

  // An explicit language setting overrides the reported one without erasing it, so the report is
  // still there should the setting stop deciding.
  preferences.language = settings::Language::zh_cn;
  shell->store_preferences(preferences);
  ASSERT_TRUE(shell->refresh_tray_menu("en", 5).has_value());
  EXPECT_EQ((*platform.tray)[1].label, "设置") << "the setting wins over the report";
  EXPECT_EQ(shell->state()->tray_language.value, "en") << "the reported language is kept";

  preferences.show_tray = false;
  preferences.theme = settings::Theme::dark;
  ASSERT_TRUE(shell->apply_shell_preferences(preferences).has_value());
  EXPECT_FALSE(platform.tray.has_value());
  EXPECT_EQ(platform.theme, WindowTheme::dark);

  // Item ids are compared whole: a trailing space or an empty id must not start an exit.
  shell->handle_tray_menu_event("exit-app ");
  shell->handle_tray_menu_event("");
  EXPECT_EQ(platform.posted_count(), 0u);
}

// Both conditions are needed, so each is first left out once: pressed without focus, then focused
// on release.
TEST_F(ShellTest, ShortcutOpensDeveloperToolsOnlyWhenPressedWithTheWindowFocused) {
  start();
  shell->global_shortcut_handler(true);
  EXPECT_EQ(platform.devtools_opened, 0);
  platform.window_focused = true;
  shell->global_shortcut_handler(false);
  EXPECT_EQ(platform.devtools_opened, 0);
  shell->global_shortcut_handler(true);
  EXPECT_EQ(platform.devtools_opened, 1);
}

TEST_F(ShellTest, SecondLaunchAfterStartUpShowsTheWindow) {
  start();
  shell->finish_interface_ready();
  platform.hide_main_window();
  shell->on_second_instance();
  EXPECT_TRUE(platform.window_visible);
}

// Navigation guard

TEST_F(ShellTest, ExitProceedsWithoutEventWhileTheGuardIsOff) {
  start();
  // An exit without a code ends with quit code 0. With no runtime built there is nothing to wait
  // for, and no run_posted is needed.
  shell->handle_exit_request(std::nullopt);
  EXPECT_EQ(platform.quit_code, 0);
  EXPECT_TRUE(platform.events().empty());
}

// Each held-back request gets a fresh id, which replaces the one before, so the answer to the
// first is stale even though both asked for the same exit code.
TEST_F(ShellTest, GuardHoldsExitsBackAndOnlyTheLatestLeaveCompletes) {
  start();
  ASSERT_TRUE(shell->set_navigation_guard(true).has_value());
  shell->handle_exit_request(3);
  shell->handle_exit_request(3);
  EXPECT_FALSE(platform.quit_code.has_value());
  auto events = platform.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "navigation://leave-requested");
  EXPECT_NE(events[0].payload, events[1].payload);
  // A UUID has 36 characters with its hyphens, and the JSON quotes make it 38.
  EXPECT_EQ(events[0].payload.size(), 38u) << "a quoted hyphenated UUID";
  EXPECT_TRUE(platform.window_visible) << "a held-back exit brings the window back";
  EXPECT_EQ(closings, 0) << "a held-back exit still answers later launches";

  // The payload is a JSON string. Dropping its first and last character is enough because a UUID
  // needs no escapes.
  auto unquote = [](const std::string& text) { return text.substr(1, text.size() - 2); };
  EXPECT_EQ(base::Uuid::parse(unquote(events[1].payload))->version(), 7);
  auto stale = shell->complete_navigation_leave(unquote(events[0].payload));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, "leave_request_stale");
  EXPECT_EQ(stale.error().message, "leave request changed");

  // Completing the leave switches the guard off, or the exit that follows would be held back
  // again. The code given with the held request, 3, is the one the platform finally receives.
  ASSERT_TRUE(shell->complete_navigation_leave(unquote(events[1].payload)).has_value());
  platform.run_posted();
  EXPECT_EQ(platform.quit_code, 3);
  EXPECT_FALSE(shell->state()->navigation.value.guard_enabled);
}

// A leave requested under the guard is forgotten when the guard is switched, so its own id is
// refused. An empty id is refused too and must not match the absence of a pending request.
TEST_F(ShellTest, SwitchingTheGuardClearsThePendingLeave) {
  start();
  ASSERT_TRUE(shell->set_navigation_guard(true).has_value());
  shell->handle_exit_request(std::nullopt);
  const auto payload = platform.events().at(0).payload;
  ASSERT_TRUE(shell->set_navigation_guard(false).has_value());
  EXPECT_EQ(shell->complete_navigation_leave(payload.substr(1, payload.size() - 2)).error().code,
            "leave_request_stale");
  EXPECT_EQ(shell->complete_navigation_leave("").error().code, "leave_request_stale");
}

// Without a window there is no page to answer the request, so holding back would block the exit
// for good; false means the exit may go on.
TEST_F(ShellTest, NoMainWindowNeverHoldsTheExitBack) {
  start();
  ASSERT_TRUE(shell->set_navigation_guard(true).has_value());
  platform.window_exists = false;
  EXPECT_FALSE(shell->request_navigation_leave(0));
}

// Orderly exit

TEST_F(ShellTest, ExitDuringTheBuildWaitsAnnouncesClosingOnceAndEndsWhenIdle) {
  std::promise<void> release;
  auto runtime = std::make_shared<FakeRuntime>();
  runtime->quiescent = false;
  start({}, std::make_unique<ReleasedFactory>(release.get_future().share(), runtime));
  // ensure_runtime needs its own thread because the build blocks until release is set. The loop
  // after it yields until that operation is counted, so the exit request below is certain to
  // arrive during the build.
  auto builder =
      std::async(std::launch::async, [this] { return shell->state()->runtime->ensure_runtime(); });
  while (shell->state()->runtime->operations().active == 0) std::this_thread::yield();

  shell->handle_exit_request(4);
  EXPECT_FALSE(platform.quit_code.has_value());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"desktop://closing"}));
  EXPECT_TRUE(platform.window_visible);
  shell->handle_exit_request(4);
  EXPECT_EQ(event_names().size(), 1u) << "a second request is held back silently";
  // Closing has begun, so a new caller is turned away at once, while the build already under way
  // may still finish and hand over its runtime.
  EXPECT_EQ(shell->state()->runtime->ensure_runtime().error().code, "runtime_closing");

  EXPECT_EQ(closings, 1) << "later launches are no longer answered from the first request on";

  release.set_value();
  ASSERT_TRUE(builder.get().has_value());
  // The build has ended but the runtime reports work in progress, and either one is enough to keep
  // the exit waiting.
  EXPECT_FALSE(platform.wait_for_post(std::chrono::milliseconds(50))) << "runtime still busy";
  runtime->quiescent = true;
  ASSERT_TRUE(platform.wait_for_post());
  platform.run_posted();
  EXPECT_TRUE(shell->state()->exit_state->shutdown_complete.load());
  EXPECT_EQ(platform.quit_code, 4);
}

// Checks the guard at both ends of an exit: it is off when the exit is requested and on by the
// time the runtime becomes idle.
TEST_F(ShellTest, FinalExitIsHeldBackAgainWhenTheGuardWasSwitchedOnMeanwhile) {
  auto runtime = std::make_shared<FakeRuntime>();
  runtime->quiescent = false;
  std::promise<void> release;
  // Fulfilled in advance, so ensure_runtime below returns on this thread instead of blocking.
  release.set_value();
  start({}, std::make_unique<ReleasedFactory>(release.get_future().share(), runtime));
  ASSERT_TRUE(shell->state()->runtime->ensure_runtime().has_value());
  shell->handle_exit_request(std::nullopt);
  ASSERT_TRUE(shell->set_navigation_guard(true).has_value());
  runtime->quiescent = true;
  ASSERT_TRUE(platform.wait_for_post());
  // The posted final step asks the guard again, so it ends in a leave request instead of a quit.
  platform.run_posted();
  EXPECT_FALSE(platform.quit_code.has_value());
  EXPECT_EQ(event_names().back(), "navigation://leave-requested");
}

// Events

TEST_F(ShellTest, AllInvalidationsGoOutInOrderWithTheirQueries) {
  start();
  shell->emit_all_invalidated();
  // Comparing the whole list fixes the order and the number of events as well as their payloads.
  // The account query is the one not named as a snapshot.
  EXPECT_EQ(platform.events(), (std::vector<EmittedEvent>{
                                   {"discovery://invalidated", R"({"query":"discovery_snapshot"})"},
                                   {"skills://invalidated", R"({"query":"skills_snapshot"})"},
                                   {"subagents://invalidated", R"({"query":"subagents_snapshot"})"},
                                   {"settings://invalidated", R"({"query":"settings_snapshot"})"},
                                   {"account://invalidated", R"({"query":"account_view"})"}}));
}

TEST_F(ShellTest, TranslationInvalidationNamesOperationAndItemThenDiscovery) {
  start();
  shell->emit_description_translation_invalidated("op-1", "item-2");
  // The specific event comes first and the general discovery one second; a page may listen to
  // either.
  EXPECT_EQ(platform.events(),
            (std::vector<EmittedEvent>{
                {"discovery://description-translation-invalidated",
                 R"({"operationId":"op-1","itemId":"item-2"})"},
                {"discovery://invalidated", R"({"query":"discovery_snapshot"})"}}));
}

// The four marks are colon, slash, hyphen and underscore. The refused names show that an empty
// name, a space, quotes, a semicolon, brackets and a letter outside ASCII are not accepted.
TEST(EventNames, AcceptOnlyLettersDigitsAndTheFourMarks) {
  for (const char* name :
       {"skills://invalidated", "discovery://description-translation-invalidated", "a_b:1/2-3"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  for (const char* name : {"", "skills://in valid", "a'b", "x\"y", "x;alert(1)", "é"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

}  // namespace desktop_shell_test
}  // namespace corvane::shell
