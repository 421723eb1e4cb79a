// The settings page's commands through the dispatcher on the application's runtime: the first
// read of the settings builds the runtime, a change answers the new view and tells the page to
// read the settings again (also after a refused change), start at login goes through the real
// autostart folder of a private configuration home, and the update check asks a loopback HTTPS
// server for the manifest.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "../support/command_harness.hpp"
#include "corvane/bootstrap/configuration.hpp"
#include "corvane/shell/system/update_check.hpp"
#include "support/test_certificate.hpp"

namespace corvane::shell {
namespace settings_commands_test {

namespace fs = std::filesystem;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;

// The payload is the JSON text null. Tests compare the whole event list with a vector holding just
// this one, so a second or different event fails them too.
const EmittedEvent k_settings_invalidated{"settings://invalidated", "null"};

// The value is spliced in as raw JSON while the setting name gets its quotes here. A string value
// must therefore bring its own: change("theme", R"("dark")") gives
// {"change":{"setting":"theme","value":"dark"}}, and "true" or "9" stay a boolean and a number.
std::string change(std::string_view setting, std::string_view value) {
  return R"({"change":{"setting":")" + std::string(setting) + R"(","value":)" + std::string(value) +
         "}}";
}

// One configuration folder serves the whole suite, so an autostart entry left by one test would
// show up as loginEnabled in the next. Tests that create something at that path remove it again
// before they end.
class SettingsCommands : public ::testing::Test {
 protected:
  // Start at login writes into this folder's autostart entry, never the user's.
  static void SetUpTestSuite() {
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and
    // afterwards the string holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "corvane-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_ = new fs::path(pattern);
    ::setenv("XDG_CONFIG_HOME", config_->c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("XDG_CONFIG_HOME");
    // The overload with an error code does not throw for file system errors, so a folder that
    // cannot be removed does not fail the suite.
    std::error_code ignored;
    fs::remove_all(*config_, ignored);
    delete config_;
  }
  static fs::path autostart_entry() { return *config_ / "autostart" / "corvane.desktop"; }

  static fs::path* config_;
};

fs::path* SettingsCommands::config_ = nullptr;

TEST_F(SettingsCommands, TheFirstReadBuildsTheRuntimeAndAnswersTheDefaults) {
  CommandHarness harness;
  // A plain snapshot does not build the runtime; it is refused until initialize_settings has run.
  // Asking first proves that the later success comes from that call.
  CallRecord before = harness.call("settings_snapshot", "{}");
  EXPECT_EQ(before.code(), "runtime_initializing");
  EXPECT_TRUE(before.events.empty());

  CallRecord first = harness.call("initialize_settings", "{}");
  ASSERT_TRUE(first.resolved) << testing::format_call(first);
  EXPECT_TRUE(first.events.empty());
  EXPECT_TRUE(harness.shell().state()->settings_requested.load());
  // A successful build alone leaves startup unsettled. The failed build further down is the
  // contrasting case, where the flag is set once posted work has run.
  EXPECT_FALSE(harness.shell().state()->startup_settled.load());
  json::Value view = first.value();
  const json::Value& preferences = *view.find("preferences");
  // Revision 0 stands for untouched settings. The first accepted change moves it to 1, and
  // sync_desktop_language calls must name the current number to have an effect.
  EXPECT_EQ(preferences.find("revision")->as_unsigned(), 0u);
  EXPECT_EQ(preferences.find("theme")->as_string(), "system");
  EXPECT_EQ(preferences.find("language")->as_string(), "system");
  EXPECT_TRUE(preferences.find("showTray")->as_bool());
  EXPECT_TRUE(preferences.find("defaultInvocationAgentId")->is_null());
  EXPECT_EQ(view.find("loginEnabled")->as_bool(), false);
  EXPECT_TRUE(view.find("loginError")->is_null());

  CallRecord again = harness.call("settings_snapshot", "{}");
  ASSERT_TRUE(again.resolved) << again.json;
  // The text is compared whole, so the snapshot has to match the first answer in every field and
  // in field order.
  EXPECT_EQ(again.json, first.json);
  EXPECT_TRUE(again.events.empty());
}

TEST_F(SettingsCommands, AChangeAnswersTheNewViewAndTheSettingsAreReadAgain) {
  CommandHarness harness;
  ASSERT_TRUE(harness.call("initialize_settings", "{}").resolved);

  CallRecord dark = harness.call("change_setting", change("theme", R"("dark")"));
  ASSERT_TRUE(dark.resolved) << testing::format_call(dark);
  EXPECT_EQ(dark.value().find("preferences")->find("theme")->as_string(), "dark");
  EXPECT_EQ(dark.value().find("preferences")->find("revision")->as_unsigned(), 1u);
  EXPECT_EQ(dark.events, std::vector<EmittedEvent>{k_settings_invalidated});
  // A page that reads again after the event gets exactly what the change answered, so both routes
  // lead to the same view.
  EXPECT_EQ(harness.call("settings_snapshot", "{}").json, dark.json);

  // Start at login is the autostart entry of the private configuration home.
  CallRecord login = harness.call("change_setting", change("loginEnabled", "true"));
  ASSERT_TRUE(login.resolved) << testing::format_call(login);
  EXPECT_TRUE(login.value().find("loginEnabled")->as_bool());
  EXPECT_TRUE(fs::exists(autostart_entry()));
  // Switching off must delete the entry, not only report false. It also leaves the shared folder
  // as the next test expects it.
  CallRecord off = harness.call("change_setting", change("loginEnabled", "false"));
  EXPECT_FALSE(off.value().find("loginEnabled")->as_bool());
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

// The start-at-login state that cannot be read is part of the view, not a failure of it.
TEST_F(SettingsCommands, AnUnreadableAutostartEntryIsShownInTheView) {
  CommandHarness harness;
  ASSERT_TRUE(harness.call("initialize_settings", "{}").resolved);
  // This makes a directory, with a child in it, at the very path where the entry file belongs. The
  // path exists but cannot be read as a file.
  fs::create_directories(autostart_entry() / "not-a-file");
  CallRecord view = harness.call("settings_snapshot", "{}");
  ASSERT_TRUE(view.resolved) << view.json;
  // Null means the state is unknown, which differs from false, the answer when there is no entry.
  // The reason travels beside it in loginError while the call itself resolves.
  EXPECT_TRUE(view.value().find("loginEnabled")->is_null()) << view.json;
  EXPECT_EQ(view.value().find("loginError")->as_string(), "settings_system_unavailable");

  // The same obstacle that a read only reports makes a write fail, with the same code. The event
  // is still sent.
  CallRecord refused = harness.call("change_setting", change("loginEnabled", "true"));
  EXPECT_EQ(refused.code(), "settings_system_unavailable") << refused.json;
  EXPECT_EQ(refused.events, std::vector<EmittedEvent>{k_settings_invalidated});
  // remove_all is needed because the path is now a non-empty directory. Left in place, it would
  // make start at login unreadable for other tests in the suite.
  fs::remove_all(autostart_entry());
}

// A refused change still tells the page to read the settings; a change that cannot even be read
// reaches nothing.
TEST_F(SettingsCommands, RefusedChangesAnswerTheirCodeAndOnlyReadOnesAreAnnounced) {
  CommandHarness harness;
  ASSERT_TRUE(harness.call("initialize_settings", "{}").resolved);
  struct Case {
    std::string arguments;
    bool announced;
  };
  // These arguments are well formed and are refused for their values: 9 and 0 as concurrency, and
  // an agent id that nobody has. Each one gets the same code and still announces the settings.
  for (const Case& c : std::vector<Case>{
           {change("sourceScanConcurrency", "9"), true},
           {change("agentInvocationConcurrency", "0"), true},
           {change("agentInvocationArguments", R"({"agentId":"nobody","arguments":[]})"), true},
       }) {
    CallRecord refused = harness.call("change_setting", c.arguments);
    EXPECT_FALSE(refused.resolved) << c.arguments;
    EXPECT_EQ(refused.code(), "settings_invalid_value") << c.arguments;
    EXPECT_EQ(refused.message(), "settings_invalid_value");
    EXPECT_EQ(refused.events, std::vector<EmittedEvent>{k_settings_invalidated}) << c.arguments;
  }
  // 300 is turned away earlier than 9 was, while the arguments are being read. The answer is a
  // bare string naming the argument, and no event follows.
  CallRecord too_big = harness.call("change_setting", change("sourceScanConcurrency", "300"));
  EXPECT_FALSE(too_big.resolved);
  EXPECT_TRUE(too_big.json.starts_with("\"invalid args `change` for command `change_setting`"))
      << too_big.json;
  EXPECT_TRUE(too_big.events.empty());
  // After three refused values and one unreadable argument the revision is still 0, so none of
  // them was stored.
  EXPECT_EQ(harness.call("settings_snapshot", "{}")
                .value()
                .find("preferences")
                ->find("revision")
                ->as_unsigned(),
            0u);

  // The agent id is only known when the built-in agent components are loaded. The empty argument
  // list is the same as in the refused case, so the id alone makes the difference.
  if (harness.agents_loaded()) {
    CallRecord known = harness.call(
        "change_setting",
        change("agentInvocationArguments", R"({"agentId":"claude-code","arguments":[]})"));
    EXPECT_TRUE(known.resolved) << testing::format_call(known);
  }
}

TEST_F(SettingsCommands, WhileClosingAChangeIsBusyAndTheFirstReadIsRefused) {
  CommandHarness harness;
  ASSERT_TRUE(harness.build_runtime());
  // Closing is begun directly on the runtime, which stays in place. That is why the last snapshot
  // can still be answered while changes and initialization are refused.
  harness.shell().state()->runtime->begin_runtime_close();
  CallRecord busy = harness.call("change_setting", change("theme", R"("light")"));
  EXPECT_EQ(busy.code(), "settings_busy");
  EXPECT_EQ(busy.events, std::vector<EmittedEvent>{k_settings_invalidated});
  CallRecord closing = harness.call("initialize_settings", "{}");
  EXPECT_EQ(closing.code(), "runtime_closing");
  EXPECT_EQ(closing.message(), "Runtime is shutting down");
  // A read takes no lease.
  EXPECT_TRUE(harness.call("settings_snapshot", "{}").resolved);
}

// The page's language for "system" reaches the tray when it names the settings the desktop shows.
TEST_F(SettingsCommands, TheLanguageThePageShowsRelabelsTheTrayOnlyForTheCurrentSettings) {
  CommandHarness harness;
  // Needs no runtime.
  CallRecord early = harness.call("sync_desktop_language", R"({"language":"en","revision":3})");
  EXPECT_TRUE(early.resolved) << early.json;
  ASSERT_TRUE(harness.call("initialize_settings", "{}").resolved);
  // The value is copied out under its mutex, so the comparison works on a copy and not on the
  // shared string.
  auto tray_language = [&] {
    std::lock_guard lock(harness.shell().state()->tray_language.mutex);
    return harness.shell().state()->tray_language.value;
  };
  // With no tray, or an empty one, this gives an empty string, so a missing menu shows up as a
  // failed comparison instead of an invalid access.
  auto first_label = [&] {
    const auto& tray = harness.platform().tray;
    return tray && !tray->empty() ? tray->front().label : std::string();
  };

  EXPECT_EQ(first_label(), "打开主窗口") << "the desktop's own language until the page reports";
  // Revision 0 is the current one because nothing has been changed since initialization, so this
  // report is accepted and relabels the tray.
  CallRecord shown = harness.call("sync_desktop_language", R"({"language":"en","revision":0})");
  EXPECT_EQ(shown.json, "null");
  EXPECT_TRUE(shown.events.empty());
  EXPECT_EQ(tray_language(), "en");
  EXPECT_EQ(first_label(), "Open main window");

  // Revision 7 does not match the current 0. The call answers null just like an accepted one, so
  // only the unchanged language and label reveal that it was ignored.
  CallRecord stale = harness.call("sync_desktop_language", R"({"language":"zh-CN","revision":7})");
  EXPECT_EQ(stale.json, "null");
  EXPECT_EQ(tray_language(), "en") << "a report about other settings changes nothing";
  EXPECT_EQ(first_label(), "Open main window");

  // "system" is a valid setting but not a language a page can show, so it is refused while the
  // arguments are read. The revision is the current one and cannot be the cause.
  CallRecord system =
      harness.call("sync_desktop_language", R"({"language":"system","revision":0})");
  EXPECT_TRUE(
      system.json.starts_with("\"invalid args `language` for command `sync_desktop_language`"))
      << system.json;
}

// Takes the place of the real factory so that every build ends in the same known error, without
// needing a broken state store.
class FailingFactory final : public RuntimeFactory {
 public:
  RuntimeOutcome build() override {
    return std::unexpected(ApiError::make("state_unavailable", "The state store is unavailable"));
  }
};

TEST_F(SettingsCommands, AFailedBuildIsAnsweredAndTheWindowComesForward) {
  CommandHarness harness(std::make_unique<FailingFactory>());
  CallRecord failed = harness.call("initialize_settings", "{}");
  EXPECT_EQ(failed.code(), "state_unavailable");
  // Posted work is run by hand in the harness. It has to run before the startup flag and the
  // window are checked.
  harness.platform().run_posted();
  EXPECT_TRUE(harness.shell().state()->startup_settled.load());
  EXPECT_TRUE(harness.platform().window_visible);
  // Later calls repeat the build error word for word, including commands that would answer
  // runtime_initializing if no build had been tried.
  EXPECT_EQ(harness.call("initialize_settings", "{}").json, failed.json);
  EXPECT_EQ(harness.call("settings_snapshot", "{}").json, failed.json);
  EXPECT_EQ(harness.call("check_updates", "{}").json, failed.json);
}

// The manifest comes from a loopback HTTPS server that the configuration's test override names
// and whose certificate it vouches for.
class UpdateCommand : public ::testing::Test {
 protected:
  // The order matters: the port is known only after binding, the origin variable needs that port,
  // and the test body creates its harness after both variables are set.
  void SetUp() override {
    ASSERT_TRUE(certificate_.valid());
    server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate_path().c_str(),
                                                   certificate_.key_path().c_str());
    // This handler runs on a server thread while the test flips redirect_ from its own, hence the
    // atomic flag.
    server_->Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      if (redirect_) {
        res.set_redirect("/desktop/other.json", 302);
        return;
      }
      res.set_content(R"({"version":"9.0.0"})", "application/json");
    });
    const int port = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 2000 times 5 ms, about ten seconds, for the server to accept requests, so the
    // first check does not race its start.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::setenv(std::string(bootstrap::k_website_origin_variable).c_str(),
             ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv(std::string(bootstrap::k_trust_certificate_variable).c_str(),
             certificate_.certificate_path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(std::string(bootstrap::k_website_origin_variable).c_str());
    ::unsetenv(std::string(bootstrap::k_trust_certificate_variable).c_str());
    // Stopping makes listen_after_bind return, which lets the join finish. Joining first would
    // wait forever, and destroying a thread that was not joined ends the process.
    server_->stop();
    thread_.join();
  }

  host_services::testing::TestCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> redirect_{false};
};

TEST_F(UpdateCommand, ANewerPublishedVersionIsAnUpdateAndARedirectIsAFailure) {
  CommandHarness harness;
  // The update check needs a runtime as well, but unlike initialize_settings it does not build
  // one.
  EXPECT_EQ(harness.call("check_updates", "{}").code(), "runtime_initializing");
  ASSERT_TRUE(harness.build_runtime());

  CallRecord checked = harness.call("check_updates", "{}");
  ASSERT_TRUE(checked.resolved) << checked.json;
  // The server's 9.0.0 is compared with the package's own version, which is taken from the code so
  // that the expected text follows each release.
  EXPECT_EQ(checked.json, R"({"status":"updateAvailable","currentVersion":")" +
                              std::string(package_version()) + R"(","latestVersion":"9.0.0"})");
  EXPECT_TRUE(checked.events.empty());

  // From here the same address answers with a 302. The check reports that as a failure, although
  // the earlier request to it succeeded.
  redirect_ = true;
  CallRecord redirected = harness.call("check_updates", "{}");
  EXPECT_EQ(redirected.json,
            R"({"code":"update_check_failed","message":"update_check_failed","retryable":false})");
}

}  // namespace settings_commands_test
}  // namespace corvane::shell
