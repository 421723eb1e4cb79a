// The shell's desktop port under the real settings service, on a real store and the real
// autostart folder of a temporary configuration home: the stored settings applied to the tray,
// the theme and the close behaviour, changes taking effect at once, start at login written and
// removed, and a window thread that fails or does not answer.
#include "corvane/shell/system/desktop_system_port.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "../support/fake_platform.hpp"
#include "../support/window_thread.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/platform/autostart/autostart_entry.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/settings/service/settings_service.hpp"
#include "corvane/settings/service/settings_store_port.hpp"

namespace corvane::shell {
namespace desktop_system_port_test {

namespace fs = std::filesystem;
using settings::SettingsChange;
using testing::FakePlatform;
using testing::WindowThread;

// Sends settings changes through the real service and its store into the shell's port, then looks
// at what reached the platform, the shell's own copy of the preferences and the autostart file.
// The service calls the port, the port drives the shell, and preferences are applied by a step the
// window thread must run within a time limit. Tests that expect preferences to be applied
// therefore keep a WindowThread for their whole body; the others rely on its absence or use the
// login item, which does not need it. The helper here returns a file's whole text, or an empty
// string if it cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopSystemPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in this buffer with a unique suffix, so the string
    // holds the real folder name only after the call. That is why it must be writable and is
    // copied into root_ afterwards.
    std::string pattern = (fs::temp_directory_path() / "corvane-port-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    auto store = persistence::StateStore::open(root_ / "store", platform::create_process_host());
    ASSERT_TRUE(store.has_value());
    service_.emplace(std::make_shared<settings::StateStoreSettingsStore>(std::move(*store)));
    // The configuration home lies under the temporary root, so the autostart folder of the user
    // running the tests is not touched.
    entry_ = *platform::autostart_entry_path((root_ / "config").string(), std::nullopt);
    executable_ = "/opt/corvane/bin/corvane";
    shell_ = std::make_unique<DesktopShell>(platform_, ShellOptions{});
    ASSERT_TRUE(shell_->setup(nullptr, nullptr, nullptr).has_value());
    // Two seconds leave room for a busy machine. The test of a blocked window thread makes its own
    // port with 20 ms instead.
    port_.emplace(*shell_, settings::AutostartLoginItem(entry_, executable_),
                  std::chrono::milliseconds(2000));
  }
  void TearDown() override {
    // The port was built on the shell, so it goes first.
    port_.reset();
    shell_.reset();
    // With an error code remove_all reports instead of throwing, so a failed cleanup cannot fail
    // the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Wraps one kind of change, such as SettingsChange::Theme, into a SettingsChange and takes it
  // the full way: stored by the service and applied through the port.
  template <typename C>
  settings::SettingsResult<settings::SettingsView> change(C c) {
    return service_->apply_settings_change({c}, *port_);
  }
  // Returns a copy made under the lock, since the window thread may be running steps on the same
  // shell.
  EffectivePreferences mirrored() const {
    std::lock_guard lock(shell_->state()->preferences.mutex);
    return shell_->state()->preferences.value;
  }

  fs::path root_;
  fs::path entry_;
  fs::path executable_;
  FakePlatform platform_;
  std::unique_ptr<DesktopShell> shell_;
  // Optional because the service and the port can be built only in SetUp, once the store and the
  // shell exist.
  std::optional<settings::SettingsService> service_;
  std::optional<ShellSystemPort> port_;
};

TEST_F(DesktopSystemPortTest, StoredSettingsReachTheTrayThemeAndCloseBehaviour) {
  WindowThread window(platform_);
  // Applies what the store holds without changing it. The store is new, so these are the defaults,
  // at revision 0.
  auto view = service_->reconcile_settings(*port_);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->login_enabled, false);
  ASSERT_TRUE(platform_.tray.has_value()) << "the tray is shown by default";
  EXPECT_EQ((*platform_.tray)[0].id, "open-main");
  EXPECT_EQ(platform_.theme, WindowTheme::system);
  EXPECT_EQ(mirrored(), view->preferences);

  ASSERT_TRUE(change(SettingsChange::Theme{settings::Theme::dark}).has_value());
  EXPECT_EQ(platform_.theme, WindowTheme::dark);
  ASSERT_TRUE(change(SettingsChange::Language{settings::Language::en}).has_value());
  EXPECT_EQ((*platform_.tray)[2].label, "Quit");
  ASSERT_TRUE(change(SettingsChange::Language{settings::Language::zh_cn}).has_value());
  EXPECT_EQ((*platform_.tray)[2].label, "退出");

  ASSERT_TRUE(change(SettingsChange::ShowTray{false}).has_value());
  // Hiding the tray removes it altogether, so the labels must not be read until it is shown again.
  EXPECT_FALSE(platform_.tray.has_value());
  ASSERT_TRUE(change(SettingsChange::ShowTray{true}).has_value());
  EXPECT_TRUE(platform_.tray.has_value());

  // Keep running (the default) hides the window on close; turned off, closing quits.
  shell_->finish_interface_ready();
  // Set by hand so that hiding can be seen: the close request must turn it off again without a
  // quit code.
  platform_.window_visible = true;
  shell_->handle_close_request();
  EXPECT_FALSE(platform_.window_visible);
  EXPECT_FALSE(platform_.quit_code.has_value());
  ASSERT_TRUE(change(SettingsChange::KeepRunning{false}).has_value());
  EXPECT_FALSE(mirrored().keep_running);
  // Each accepted change adds one: the theme, two languages, the tray off and on, and keep-running
  // make six.
  EXPECT_EQ(mirrored().revision, 6u);
}

TEST_F(DesktopSystemPortTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  WindowThread window(platform_);
  auto on = change(SettingsChange::LoginEnabled{true});
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_EQ(on->login_enabled, true);
  ASSERT_TRUE(fs::exists(entry_));
  // The path is quoted and the search includes the line end, so nothing may follow the
  // --login-startup flag, which marks a start made by the login.
  EXPECT_NE(read_file(entry_).find("Exec=\"/opt/corvane/bin/corvane\" --login-startup\n"),
            std::string::npos)
      << read_file(entry_);
  // Asks the port again instead of trusting the change's own answer.
  EXPECT_EQ(port_->login_item_enabled(), true);

  auto off = change(SettingsChange::LoginEnabled{false});
  ASSERT_TRUE(off.has_value()) << off.error();
  EXPECT_EQ(off->login_enabled, false);
  // Turning it off deletes the file; an entry marked as disabled would not pass.
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(DesktopSystemPortTest, WithoutAnAutostartFolderStartAtLoginIsUnavailable) {
  ShellSystemPort port(*shell_, std::nullopt);
  // Without a login item both reading and writing are refused, so the state is reported as unknown
  // rather than as "off".
  EXPECT_EQ(port.login_item_enabled().error(), settings::SettingsErrorKind::system_unavailable);
  EXPECT_EQ(port.set_login_item(true).error(), settings::SettingsErrorKind::system_unavailable);

  // An entry path whose folder is a file cannot be written.
  fs::create_directories(root_ / "blocked");
  // The temporary stream closes at the end of this statement, leaving a plain file where the
  // entry's folder should be. The write then fails whatever the user's permissions are.
  std::ofstream(root_ / "blocked" / "autostart") << "not a folder";
  ShellSystemPort blocked(
      *shell_, settings::AutostartLoginItem(root_ / "blocked" / "autostart" / "corvane.desktop",
                                            executable_));
  EXPECT_EQ(blocked.set_login_item(true).error(), settings::SettingsErrorKind::system_unavailable);
}

TEST_F(DesktopSystemPortTest, ATrayThatCannotBeMadeBringsTheWindowBack) {
  WindowThread window(platform_);
  // Set before anything is applied, so no tray has ever been made and the window is the one way
  // left to reach the application.
  platform_.fail_tray = true;
  EXPECT_EQ(port_->apply_preferences(EffectivePreferences{}).error(),
            settings::SettingsErrorKind::system_unavailable);
  EXPECT_TRUE(platform_.window_visible) << "without a tray the window is the way back";
}

TEST_F(DesktopSystemPortTest, ABlockedWindowThreadAnswersUnavailableInTime) {
  // No window thread runs the posted step.
  ShellSystemPort port(*shell_, std::nullopt, std::chrono::milliseconds(20));
  EXPECT_EQ(port.apply_preferences(EffectivePreferences{}).error(),
            settings::SettingsErrorKind::system_unavailable);
  // Running out of time does not mean the step ran: it is still queued, and the platform is
  // unchanged.
  EXPECT_FALSE(platform_.tray.has_value());
  platform_.refuse_posts = true;
  EXPECT_EQ(port.apply_preferences(EffectivePreferences{}).error(),
            settings::SettingsErrorKind::system_unavailable);
  // The late step still runs safely once the window thread gets to it.
  platform_.refuse_posts = false;
  // Runs the queue on the test's own thread. The second step was refused and never queued, so the
  // tray that appears comes from the first call, whose caller stopped waiting long before.
  platform_.run_posted();
  EXPECT_TRUE(platform_.tray.has_value());
}

}  // namespace desktop_system_port_test
}  // namespace corvane::shell
