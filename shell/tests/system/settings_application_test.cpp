// The settings' blocking steps on an assembled runtime over a real data folder: the first read
// builds the runtime and brings the tray, a change takes effect and is kept, the settings are
// applied again after a synchronisation, and the runtime's refusals while closing.
#include "corvane/shell/system/settings_application.hpp"

#include <gtest/gtest.h>

#include "../support/fake_platform.hpp"
#include "../support/runtime_folder.hpp"
#include "../support/window_thread.hpp"
#include "corvane/shell/system/desktop_system_port.hpp"

namespace corvane::shell {
namespace settings_application_test {

using settings::SettingsChange;
using testing::FakePlatform;
using testing::WindowThread;

// Takes the settings' steps through a whole runtime, from the first read to the refusals while it
// closes. initialize_settings builds the runtime and applies the stored settings through the port;
// change_setting and apply_synchronized_settings then work on the runtime it built, so tests call
// it before runtime(). A window thread runs from the fixture's construction until TearDown,
// because applying settings waits for posted steps. DesktopNotifier comes last: it reapplies
// settings and announces invalidated data while holding the runtime weakly.
class SettingsApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_unique<DesktopShell>(platform_, ShellOptions{});
    ASSERT_TRUE(shell_->setup(folder_.factory(), nullptr, nullptr).has_value());
    // The login entry goes into the test's folder. The executable path is just text for that
    // entry.
    port_ = std::make_shared<ShellSystemPort>(
        *shell_, settings::AutostartLoginItem(folder_.root() / "autostart" / "corvane.desktop",
                                              "/usr/bin/corvane"));
  }
  void TearDown() override {
    // Joined first, so no posted step can run while the port and the shell are being released.
    window_.reset();
    port_.reset();
    shell_.reset();
  }
  // Works only while the gate is open: before the first read and after closing has begun, the gate
  // holds an error instead of a runtime.
  std::shared_ptr<bootstrap::DesktopRuntime> runtime() {
    return shell_->state()->runtime->gate().value()->services();
  }

  testing::RuntimeFolder folder_;
  FakePlatform platform_;
  std::unique_ptr<DesktopShell> shell_;
  std::shared_ptr<ShellSystemPort> port_;
  // Declared after platform_, which must exist before the thread starts and outlive it.
  std::unique_ptr<WindowThread> window_ = std::make_unique<WindowThread>(platform_);
};

TEST_F(SettingsApplicationTest, TheFirstReadBuildsTheRuntimeAndBringsTheTray) {
  EXPECT_EQ(shell_->state()->runtime->gate().error().code, "runtime_initializing");
  auto view = initialize_settings(*shell_, *port_);
  ASSERT_TRUE(view.has_value()) << view.error().message;
  // Reading and applying the settings is not a change, so the revision stays 0; the language
  // change below makes it 1.
  EXPECT_EQ(view->preferences.revision, 0u);
  EXPECT_EQ(view->login_enabled, false);
  EXPECT_TRUE(platform_.tray.has_value());
  EXPECT_TRUE(shell_->state()->runtime->gate().has_value());

  auto changed =
      change_setting(*runtime(), {SettingsChange::Language{settings::Language::en}}, *port_);
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_EQ(changed->preferences.revision, 1u);
  EXPECT_EQ((*platform_.tray)[0].label, "Open main window");

  // A refused value carries its code as the message too, so no internal text reaches the page.
  auto refused = change_setting(*runtime(), {SettingsChange::SourceScanConcurrency{9}}, *port_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "settings_invalid_value");
  EXPECT_EQ(refused.error().message, "settings_invalid_value");

  // Another writer (a synchronisation) replaced the settings: they are applied again.
  platform_.tray.reset();
  EXPECT_TRUE(apply_synchronized_settings(*runtime(), *port_).has_value());
  ASSERT_TRUE(platform_.tray.has_value());
  // The label follows the language stored by the earlier change, which shows that the kept
  // settings were applied and not the defaults.
  EXPECT_EQ((*platform_.tray)[0].label, "Open main window");
}

TEST_F(SettingsApplicationTest, AFailedApplicationReportsOnlyItsPublicCode) {
  ASSERT_TRUE(initialize_settings(*shell_, *port_).has_value());
  // Set after a successful start, so the failure belongs to the second application alone.
  platform_.fail_tray = true;
  platform_.tray.reset();
  auto failed = apply_synchronized_settings(*runtime(), *port_);
  ASSERT_FALSE(failed.has_value());
  // The error is the bare code, with no message beside it.
  EXPECT_EQ(failed.error(), "settings_system_unavailable");
}

TEST_F(SettingsApplicationTest, WhileClosingNothingIsApplied) {
  ASSERT_TRUE(initialize_settings(*shell_, *port_).has_value());
  // Taken before closing begins, because the gate would refuse it afterwards. It stands for work
  // that already holds the runtime.
  auto kept = runtime();
  shell_->state()->runtime->begin_runtime_close();
  auto again = initialize_settings(*shell_, *port_);
  ASSERT_FALSE(again.has_value());
  // The first read goes through the gate and is told runtime_closing. Calls that already hold the
  // runtime get past the gate and are told settings_busy.
  EXPECT_EQ(again.error().code, "runtime_closing");
  EXPECT_EQ(apply_synchronized_settings(*kept, *port_).error(), "settings_busy");
  auto change = change_setting(*kept, {SettingsChange::ShowTray{false}}, *port_);
  EXPECT_EQ(change.error().code, "settings_busy");
  // The refused change would have removed the tray, so its presence shows that the refusal came
  // before any effect.
  EXPECT_TRUE(platform_.tray.has_value()) << "nothing applied";
}

TEST_F(SettingsApplicationTest, TheNotifierLetsTheRuntimeGo) {
  ASSERT_TRUE(initialize_settings(*shell_, *port_).has_value());
  // The variable hides the method of the same name even in its own initialiser, hence this->. It
  // also keeps the runtime alive for the notifier's weak reference.
  std::shared_ptr<const bootstrap::DesktopRuntime> runtime = this->runtime();
  DesktopNotifier notifier(*shell_, port_, runtime);
  EXPECT_TRUE(notifier.reapply_settings());
  // Reapplying the settings may have sent events of its own; clearing them leaves those of
  // invalidate_all.
  platform_.clear_events();
  notifier.invalidate_all();
  std::vector<std::string> names;
  for (const auto& event : platform_.events()) names.push_back(event.name);
  // The order is compared as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"discovery://invalidated", "skills://invalidated",
                                             "subagents://invalidated", "settings://invalidated",
                                             "account://invalidated"}));

  // An empty weak pointer stands for a runtime that is already gone: the notifier answers false
  // instead of failing.
  DesktopNotifier released(*shell_, port_, std::weak_ptr<const bootstrap::DesktopRuntime>());
  EXPECT_FALSE(released.reapply_settings());
}

}  // namespace settings_application_test
}  // namespace corvane::shell
