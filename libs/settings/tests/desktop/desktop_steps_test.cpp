// The desktop side of the settings: a step posted to a real window-thread loop and waited for,
// including a window thread that is blocked, and start at login against the real autostart
// folder of XDG_CONFIG_HOME, through the settings service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "../support/settings_world.hpp"
#include "corvane/settings/desktop/login_item.hpp"
#include "corvane/settings/desktop/main_thread_step.hpp"

namespace corvane::settings {
namespace desktop_steps_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window thread: runs posted tasks in order until it is closed; it can be made to refuse
// posts or to drop what it is given.
class WindowThread final : public MainThreadPoster {
 public:
  WindowThread() : thread_([this] { loop(); }) {}
  ~WindowThread() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (refusing) return false;
    if (dropping) return true;
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    return true;
  }

  bool on_window_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  bool refusing = false;
  bool dropping = false;

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  std::thread thread_;
};

TEST(MainThreadStep, RunsTheStepOnTheWindowThreadAndTakesItsAnswer) {
  WindowThread window;
  bool ran_there = false;
  EXPECT_TRUE(run_on_main_thread(window, [&]() -> SettingsResult<void> {
    ran_there = window.on_window_thread();
    return {};
  }));
  EXPECT_TRUE(ran_there);
  EXPECT_EQ(run_on_main_thread(window,
                               []() -> SettingsResult<void> {
                                 return settings_failure(SettingsErrorKind::invalid_value);
                               })
                .error(),
            SettingsErrorKind::system_unavailable);
}

TEST(MainThreadStep, AWindowThreadThatDoesNotAnswerIsUnavailable) {
  WindowThread window;
  window.refusing = true;
  EXPECT_EQ(run_on_main_thread(window, []() -> SettingsResult<void> { return {}; }).error(),
            SettingsErrorKind::system_unavailable);
  window.refusing = false;
  window.dropping = true;
  EXPECT_EQ(run_on_main_thread(window, []() -> SettingsResult<void> { return {}; }).error(),
            SettingsErrorKind::system_unavailable);
  window.dropping = false;

  // Blocked by a task that waits until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(window.post([released] { released.wait(); }));
  bool ran = false;
  EXPECT_EQ(run_on_main_thread(
                window,
                [&]() -> SettingsResult<void> {
                  ran = true;
                  return {};
                },
                50ms)
                .error(),
            SettingsErrorKind::system_unavailable);
  release.set_value();
  // The late step still runs once the thread is free, and its answer goes nowhere.
  EXPECT_TRUE(run_on_main_thread(window, []() -> SettingsResult<void> { return {}; }));
  EXPECT_TRUE(ran);
}

// The desktop of a real session: start at login is the autostart entry, the preferences are
// applied on the window thread.
class SessionDesktop final : public testing::FakeDesktop {
 public:
  SessionDesktop(AutostartLoginItem login, WindowThread& window)
      : login_(std::move(login)), window_(window) {}

  SettingsResult<bool> login_item_enabled() override { return login_.enabled(); }
  SettingsResult<void> set_login_item(bool enabled) override { return login_.set_enabled(enabled); }
  SettingsResult<void> apply_preferences(const EffectivePreferences& preferences) override {
    // The step may outlive the wait, so it holds its own copy.
    return run_on_main_thread(
        window_, [this, preferences]() { return FakeDesktop::apply_preferences(preferences); });
  }

 private:
  AutostartLoginItem login_;
  WindowThread& window_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(StartAtLogin, IsTheAutostartEntryOfXdgConfigHome) {
  testing::TempFolder config;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1), 0);
  auto login = AutostartLoginItem::for_desktop("/opt/corvane/bin/corvane");
  ASSERT_TRUE(login.has_value());
  const fs::path entry = config.path() / "autostart" / "corvane.desktop";
  EXPECT_EQ(login->entry(), entry);

  testing::SettingsWorld world;
  WindowThread window;
  SessionDesktop desktop(*login, window);
  auto on = world.change({SettingsChange::LoginEnabled{true}}, desktop);
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_EQ(on->login_enabled, true);
  EXPECT_NE(read_text(entry).find("Exec=\"/opt/corvane/bin/corvane\" --login-startup\n"),
            std::string::npos);
  EXPECT_EQ(world.service().read_settings_view(desktop)->login_enabled, true);

  // What the view says is what is on disk, whoever changed it.
  fs::remove(entry);
  EXPECT_EQ(world.service().read_settings_view(desktop)->login_enabled, false);
  ASSERT_TRUE(world.change({SettingsChange::LoginEnabled{true}}, desktop).has_value());
  auto off = world.change({SettingsChange::LoginEnabled{false}}, desktop);
  ASSERT_TRUE(off.has_value()) << off.error();
  EXPECT_EQ(off->login_enabled, false);
  EXPECT_FALSE(fs::exists(entry));

  // A folder where the entry goes cannot be read back: no state, and why.
  fs::create_directories(entry);
  auto view = world.service().read_settings_view(desktop);
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(view->login_enabled.has_value());
  EXPECT_EQ(view->login_error, SettingsErrorKind::system_unavailable);
  EXPECT_EQ(world.change({SettingsChange::LoginEnabled{true}}, desktop).error(),
            SettingsErrorKind::system_unavailable);

  // The window thread applies a change.
  ASSERT_TRUE(world.change({SettingsChange::ShowTray{false}}, desktop).has_value());
  EXPECT_EQ(desktop.tray_shown, false);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace desktop_steps_test
}  // namespace corvane::settings
