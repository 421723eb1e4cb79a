// A desktop that records what the shell asks of it. Posted steps wait in a queue until the
// test runs them, standing in for the window thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/shell/desktop_platform.hpp"

namespace corvane::shell::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// The mutex guards only the step queue and the event list. The public switches and records are
// plain fields, so a test must not touch them while another thread may be using them. A switch
// stays in force until the test resets it.
class FakePlatform final : public DesktopPlatform {
 public:
  // A refused step is dropped, not queued, and the caller learns it from the false result.
  bool post(std::function<void()> step) override {
    std::lock_guard lock(mutex_);
    if (refuse_posts) return false;
    steps_.push_back(std::move(step));
    posted_.notify_all();
    return true;
  }
  bool emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    // The throw comes before the event is recorded, so it never shows in events(); the guard
    // releases the mutex on the way out.
    if (event == throw_on_event) throw std::bad_alloc();
    events_.push_back({std::string(event), std::move(payload_json)});
    return true;
  }

  // Runs queued steps (and the steps they post) until none is left.
  int run_posted() {
    int ran = 0;
    for (;;) {
      std::function<void()> step;
      {
        // The lock covers only taking the step. Held while the step runs, it would deadlock as
        // soon as the step posts or emits, since the mutex is not recursive.
        std::lock_guard lock(mutex_);
        if (steps_.empty()) return ran;
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      step();
      // Steps posted meanwhile count too: two queued steps, the first of which posts another, give
      // 3.
      ++ran;
    }
  }
  // Waits (bounded) until a step is posted.
  bool wait_for_post(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a step already queued returns true at once. The
    // step stays queued for run_posted.
    return posted_.wait_for(lock, limit, [this] { return !steps_.empty(); });
  }
  std::size_t posted_count() {
    std::lock_guard lock(mutex_);
    return steps_.size();
  }
  // Returns a copy, so the caller can walk it while other threads emit.
  std::vector<EmittedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // CommandHarness remembers the list's length when a call starts and cuts the call's events from
  // there. Clearing while a call is open makes that position stale, and its record loses events.
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  bool main_window_exists() override { return window_exists; }
  base::Result<void> build_main_window() override {
    // Counted before the failure check, so failed attempts are included; show_calls works the same
    // way.
    ++windows_built;
    if (fail_window_build) return base::make_error("window", "window not found");
    window_exists = true;
    // A new window starts hidden and needs show_main_window to become visible.
    window_visible = false;
    return {};
  }
  bool show_main_window() override {
    ++show_calls;
    if (fail_show) return false;
    window_visible = true;
    return true;
  }
  bool unminimize_main_window() override { return true; }
  // Nothing here clears the focus again, so hiding the window leaves it reported as focused.
  bool focus_main_window() override {
    window_focused = true;
    return true;
  }
  bool hide_main_window() override {
    window_visible = false;
    return true;
  }
  std::optional<bool> main_window_visible() override { return window_visible; }
  std::optional<bool> main_window_has_focus() override { return window_focused; }
  void open_developer_tools() override { ++devtools_opened; }
  base::Result<void> open_address(const std::string& uri) override {
    // The address is recorded even when opening it then fails.
    opened.push_back(uri);
    if (fail_open) return base::make_error("open_failed", "no default program");
    return {};
  }
  // Only the text is kept; the title is discarded.
  bool show_message_box(std::string, std::string text) override {
    message_boxes.push_back(std::move(text));
    return true;
  }
  void set_theme(WindowTheme value) override { theme = value; }
  bool tray_exists() override { return tray.has_value(); }
  base::Result<void> set_tray_menu(const std::vector<TrayItem>& items) override {
    // A failure leaves the earlier menu in place. On success even an empty menu counts as an
    // existing tray.
    if (fail_tray) return base::make_error("tray", "no status notifier host");
    tray = items;
    return {};
  }
  void remove_tray() override { tray.reset(); }
  // Only records the code; the test carries on, and a later call overwrites it.
  void quit(int exit_code) override { quit_code = exit_code; }

  bool refuse_posts = false;
  // An event of this name fails on its way out by throwing, as an allocation that fails does.
  std::string throw_on_event;
  bool window_exists = false;
  bool window_visible = false;
  bool window_focused = false;
  bool fail_window_build = false;
  bool fail_show = false;
  bool fail_open = false;
  bool fail_tray = false;
  std::vector<std::string> opened;
  int windows_built = 0;
  int show_calls = 0;
  int devtools_opened = 0;
  std::vector<std::string> message_boxes;
  WindowTheme theme = WindowTheme::system;
  std::optional<std::vector<TrayItem>> tray;
  std::optional<int> quit_code;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> steps_;
  std::vector<EmittedEvent> events_;
};

}  // namespace corvane::shell::testing
