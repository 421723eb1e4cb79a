// Settings taking effect on the real desktop: the GTK window and the AppIndicator tray under a
// private X server and D-Bus session, with a panel's tray host on the bus, the settings steps
// on a runtime assembled over a real data folder, and the real autostart folder of a private
// configuration home. A change
// reaches the tray's menu at once, in its language, without a restart; start at login writes
// and removes the autostart entry; with keep running on, closing the window hides it and the
// tray's menu brings it back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "../tests/support/runtime_folder.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/shell/command_runtime.hpp"
#include "corvane/shell/desktop_shell.hpp"
#include "corvane/shell/dispatcher.hpp"
#include "corvane/shell/system/desktop_language.hpp"
#include "corvane/shell/system/desktop_system_port.hpp"
#include "corvane/shell/system/gtk_desktop.hpp"
#include "corvane/shell/system/settings_application.hpp"
#include "status_notifier_host.hpp"

namespace corvane::shell {
namespace desktop_settings_test {

namespace fs = std::filesystem;
using settings::SettingsChange;
using testing::StatusNotifierHost;
using testing::TrayEntry;

// A menu that could not be read gives an empty list, which differs from both expected menus below,
// so a waiting comparison simply goes on.
std::vector<std::string> labels(const std::optional<std::vector<TrayEntry>>& entries) {
  std::vector<std::string> out;
  if (entries) {
    for (const auto& entry : *entries) out.push_back(entry.label);
  }
  return out;
}

// The comparison is exact, so these lists fix the order and number of the entries as well as their
// words.
const std::vector<std::string> k_chinese = {"打开主窗口", "设置", "退出"};
const std::vector<std::string> k_english = {"Open main window", "Settings", "Quit"};

// Two threads share this fixture. The test's own thread is the window thread and turns the GLib
// loop inside run(), while the scenario runs on a worker and may block on answers. Anything that
// touches GTK from a scenario therefore goes through on_window().
class DesktopSettingsTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The environment is set before the window system starts, because GLib
  // keeps the user directories it first looks up; set later, the tests could reach the real
  // configuration home.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "corvane-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = new fs::path(pattern);
    fs::create_directories(*root_ / "run");
    // A runtime directory has to be accessible to its owner alone, whereas create_directories
    // leaves the mode to the umask.
    fs::permissions(*root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (*root_ / "run").c_str(), 1);
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(platform::window::initialize_window_system(argc, argv).has_value())
        << "needs a display";
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed clean-up from throwing out of the suite's teardown.
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  void SetUp() override {
    ASSERT_TRUE(host_.ready()) << "needs a private session bus";
    ShellOptions options;
    // Fixed so that the expected labels do not depend on the locale of the machine running the
    // tests.
    options.system_language = "zh-CN";
    shell_ = std::make_unique<DesktopShell>(desktop_, options);
    // The shell is built on the desktop and the desktop then gets a raw pointer back to it, so the
    // shell must exist first and stay alive while the desktop may still call it.
    desktop_.attach(shell_.get(), nullptr);
    ASSERT_TRUE(shell_->setup(folder_.factory(), nullptr, nullptr).has_value());
    port_ = ShellSystemPort::for_this_process(*shell_);
    dispatcher_ = std::make_unique<CommandDispatcher>(*shell_, *tasks_);
  }
  // The order follows the references: the dispatcher was built on the shell and the tasks, so it
  // goes first, and the desktop closes its windows while the shell it points to still exists.
  void TearDown() override {
    dispatcher_.reset();
    tasks_.reset();
    port_.reset();
    desktop_.close_everything();
    shell_.reset();
  }

  // Runs `scenario` on a worker thread, as the blocking pool would, while this thread is the
  // window thread.
  void run(std::function<void()> scenario) {
    auto done = std::async(std::launch::async, std::move(scenario));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      // A non-blocking turn followed by a short sleep lets the loop notice that the scenario has
      // ended; a blocking turn could wait on with no event left to wake it.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // Rethrows on the test's thread an exception that escaped the scenario.
    done.get();
  }
  // Runs `step` on the window thread and waits for it.
  template <typename T>
  T on_window(std::function<T()> step) {
    // Call this from the scenario's worker: it blocks in get() while run() turns the loop that
    // executes the posted step. The wait also keeps the promise and the step alive while the
    // lambda refers to them. T cannot be void, so steps without a result return true.
    std::promise<T> answer;
    auto future = answer.get_future();
    desktop_.post([&] { answer.set_value(step()); });
    return future.get();
  }
  bool window_visible() {
    return on_window<bool>([this] { return desktop_.main_window_visible().value_or(false); });
  }
  // The first read of the settings, which builds the runtime.
  void initialize() {
    // A fatal assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the scenario too.
    auto view = initialize_settings(*shell_, *port_);
    ASSERT_TRUE(view.has_value()) << view.error().message;
    // change() and login_enabled() dereference runtime_, so they may be used only after this has
    // succeeded.
    runtime_ = shell_->state()->runtime->gate().value()->services();
  }
  settings::SettingsView change(SettingsChange change) {
    auto view = change_setting(*runtime_, std::move(change), *port_);
    EXPECT_TRUE(view.has_value()) << (view ? "" : view.error().code);
    // A refused change is recorded as a failure and yields a default view, so the scenario carries
    // on to its later checks.
    return view.value_or(settings::SettingsView{});
  }
  std::optional<bool> login_enabled() {
    auto view = runtime_->settings_snapshot(*port_);
    // An unreadable snapshot is kept apart from "off": nullopt equals neither true nor false, so
    // either expectation fails.
    if (!view) return std::nullopt;
    return view->login_enabled;
  }
  // One call as the page sends it, through the dispatcher; its answer's JSON, and whether it
  // resolved.
  std::pair<bool, std::string> dispatch(std::string_view name, std::string_view arguments) {
    // Turns the callback answer into a future. One of the two methods may be called, and once, as
    // a promise throws when it is set again. The slot lives in the enclosing call, which waits for
    // the answer before it returns.
    class Answer final : public CommandResolver {
     public:
      explicit Answer(std::promise<std::pair<bool, std::string>>& slot) : slot_(slot) {}
      void resolve(std::string json) override { slot_.set_value({true, std::move(json)}); }
      void reject(std::string json) override { slot_.set_value({false, std::move(json)}); }

     private:
      std::promise<std::pair<bool, std::string>>& slot_;
    };
    std::promise<std::pair<bool, std::string>> slot;
    auto answered = slot.get_future();
    auto payload = CommandPayload::parse(arguments);
    EXPECT_TRUE(payload.has_value()) << arguments;
    CommandCall call{std::string(name), std::move(*payload), std::make_unique<Answer>(slot)};
    EXPECT_TRUE(dispatcher_->dispatch_command(call)) << name;
    return answered.get();
  }
  bool menu_is(const std::vector<std::string>& expected) {
    // The menu is read over the bus and may lag behind the change, so it is compared repeatedly
    // instead of once.
    return host_.wait_until([&] { return labels(host_.menu()) == expected; });
  }

  static fs::path* root_;
  StatusNotifierHost host_;
  // Answers any requested path with the same tiny page, so the window has something to load
  // without the real interface.
  GtkDesktop desktop_{[](std::string_view) -> std::optional<platform::window::PageFile> {
    return platform::window::PageFile{"text/html", "<!doctype html><title>test</title>"};
  }};
  testing::RuntimeFolder folder_;
  std::unique_ptr<DesktopShell> shell_;
  std::shared_ptr<ShellSystemPort> port_;
  std::shared_ptr<bootstrap::DesktopRuntime> runtime_;
  std::unique_ptr<CommandRuntime> tasks_ = std::make_unique<CommandRuntime>(2);
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

fs::path* DesktopSettingsTest::root_ = nullptr;

TEST_F(DesktopSettingsTest, TheTrayFollowsTheSettingsAndSpeaksTheInterfaceLanguage) {
  run([this] {
    ASSERT_NO_FATAL_FAILURE(initialize());
    ASSERT_TRUE(host_.wait_until([&] { return host_.item_status() == "Active"; }))
        << "the tray is shown by default";
    EXPECT_TRUE(menu_is(k_chinese)) << "the desktop's language while the setting is system";

    // An explicit language outranks the zh-CN given to the shell in SetUp.
    change({SettingsChange::Language{settings::Language::en}});
    EXPECT_TRUE(menu_is(k_english)) << "relabelled at once, no restart";

    // Back to "system": the page reports the language it shows, and the tray follows it.
    const auto system = change({SettingsChange::Language{settings::Language::system}});
    EXPECT_TRUE(menu_is(k_chinese));
    // The report carries the revision returned by the change just made, so it counts as current
    // and turns the menu English.
    ASSERT_TRUE(sync_desktop_language(*shell_, "en", system.preferences.revision).has_value());
    EXPECT_TRUE(menu_is(k_english));
    ASSERT_TRUE(sync_desktop_language(*shell_, "en", system.preferences.revision - 1).has_value());
    // This is the report that tells: had it been applied, the menu would be Chinese again. The
    // call still succeeds, so an outdated report is not an error.
    ASSERT_TRUE(sync_desktop_language(*shell_, "zh-CN", system.preferences.revision - 1));
    EXPECT_TRUE(menu_is(k_english)) << "a report about older preferences is ignored";

    change({SettingsChange::ShowTray{false}});
    // Any status other than Active counts as gone.
    EXPECT_TRUE(host_.wait_until([&] { return host_.item_status() != "Active"; }))
        << "the tray is gone";
    change({SettingsChange::ShowTray{true}});
    EXPECT_TRUE(host_.wait_until([&] { return host_.item_status() == "Active"; }));
    // The tray that comes back has kept the reported language and not returned to the initial
    // Chinese.
    EXPECT_TRUE(menu_is(k_english));
  });
}

TEST_F(DesktopSettingsTest, StartAtLoginRoundTripsThroughTheAutostartFolder) {
  const fs::path entry = *root_ / "config" / "autostart" / "corvane.desktop";
  run([&] {
    ASSERT_NO_FATAL_FAILURE(initialize());
    // Relies on no entry being there yet. The configuration home is shared by the suite, so a test
    // that turns this on must turn it off again.
    EXPECT_EQ(login_enabled(), false);
    EXPECT_EQ(change({SettingsChange::LoginEnabled{true}}).login_enabled, true);
    ASSERT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    // The entry has to name the running program, which here is the test binary itself. The newline
    // in the expected text makes the flag the last thing on its line.
    const std::string executable = fs::canonical("/proc/self/exe").string();
    EXPECT_NE(text.str().find("Exec=\"" + executable + "\" --login-startup\n"), std::string::npos)
        << text.str();
    EXPECT_EQ(login_enabled(), true) << "read back from disk";

    EXPECT_EQ(change({SettingsChange::LoginEnabled{false}}).login_enabled, false);
    EXPECT_FALSE(fs::exists(entry));
  });
}

TEST_F(DesktopSettingsTest, WithKeepRunningClosingHidesTheWindowAndTheTrayBringsItBack) {
  run([this] {
    ASSERT_NO_FATAL_FAILURE(initialize());
    ASSERT_TRUE(host_.wait_until([&] { return host_.item_status() == "Active"; }));
    // Has to run on the window thread; the scenario then waits for the window to appear.
    on_window<bool>([this] {
      shell_->finish_interface_ready();
      return true;
    });
    ASSERT_TRUE(host_.wait_until([&] { return window_visible(); }));

    // The window manager's close button.
    on_window<bool>([this] {
      gtk_window_close(GTK_WINDOW(desktop_.main_window()->toplevel_handle()));
      return true;
    });
    EXPECT_TRUE(host_.wait_until([&] { return !window_visible(); }));
    // window_visible() is also false when there is no window, so existence is checked separately
    // to tell hiding from destruction.
    EXPECT_TRUE(on_window<bool>([this] { return desktop_.main_window_exists(); }))
        << "hidden, not ended";

    // The entry is found by its Chinese label, since this scenario leaves the language at its
    // default.
    ASSERT_TRUE(host_.click("打开主窗口"));
    EXPECT_TRUE(host_.wait_until([&] { return window_visible(); }));
  });
}

// The same round trip as the page makes it: the settings commands through the dispatcher, their
// answers read back from the real autostart folder and the tray's menu on the bus.
TEST_F(DesktopSettingsTest, TheSettingsCommandsReachTheAutostartFolderAndTheTray) {
  const fs::path entry = *root_ / "config" / "autostart" / "corvane.desktop";
  run([&] {
    // Here the command builds the runtime in place of initialize(), so runtime_ stays null and the
    // scenario uses dispatch() alone for its changes and reads.
    auto [initialized, view] = dispatch("initialize_settings", "{}");
    ASSERT_TRUE(initialized) << view;
    ASSERT_TRUE(host_.wait_until([&] { return host_.item_status() == "Active"; }));

    auto [changed, language] =
        dispatch("change_setting", R"({"change":{"setting":"language","value":"en"}})");
    ASSERT_TRUE(changed) << language;
    EXPECT_TRUE(menu_is(k_english));

    auto [enabled, login] =
        dispatch("change_setting", R"({"change":{"setting":"loginEnabled","value":true}})");
    ASSERT_TRUE(enabled) << login;
    // The answer's JSON and the file are both checked, so a command that merely echoes the value
    // would not pass.
    EXPECT_NE(login.find(R"("loginEnabled":true)"), std::string::npos) << login;
    EXPECT_TRUE(fs::exists(entry));
    // A separate read shows that the value outlasts the answer to the change.
    auto [read, snapshot] = dispatch("settings_snapshot", "{}");
    EXPECT_NE(snapshot.find(R"("loginEnabled":true)"), std::string::npos) << snapshot;

    auto [disabled, off] =
        dispatch("change_setting", R"({"change":{"setting":"loginEnabled","value":false}})");
    ASSERT_TRUE(disabled) << off;
    EXPECT_FALSE(fs::exists(entry));

    auto [hidden, tray] =
        dispatch("change_setting", R"({"change":{"setting":"showTray","value":false}})");
    ASSERT_TRUE(hidden) << tray;
    EXPECT_TRUE(host_.wait_until([&] { return host_.item_status() != "Active"; }));
  });
}

}  // namespace desktop_settings_test
}  // namespace corvane::shell
