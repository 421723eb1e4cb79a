// DesktopShell: the application handle. It owns the shell's state and runs the start-up
// session, the main window and tray behaviour, the navigation guard, the orderly exit and
// the events to the front end, over a DesktopPlatform.
//
// Methods marked "window thread" must run there (post to it from elsewhere); the others are
// thread-safe. The shell's own threads (start-up watchdog, exit waiter) are stopped and
// joined when the shell is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/platform/autostart/autostart_entry.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/desktop_platform.hpp"
#include "corvane/shell/desktop_state.hpp"
#include "corvane/shell/startup_evidence.hpp"

namespace corvane::shell {

using platform::k_login_startup_argument;

// True when any argument is exactly "--login-startup".
bool is_login_start(const std::vector<std::string>& arguments);

struct ShellOptions {
  std::string product_name = "Corvane";
  std::vector<std::string> arguments;
  const base::Clock* clock = &base::SystemClock::instance();
  std::chrono::milliseconds startup_watch_delay{20'000};
  // How often a waiting shell thread looks at the clock or the runtime again.
  std::chrono::milliseconds clock_poll{100};
  std::chrono::milliseconds exit_poll{100};
  // What the tray speaks while the language setting is "system" and the page has not yet
  // said which language it shows: the desktop's own language.
  ResolvedLanguage system_language = "zh-CN";
  // Runs on the window thread as the shell begins to close for good (its runtime takes no more
  // work), before it waits for the work still running: a later launch must from then on wait
  // for this instance to end rather than ask it for a window it will not keep.
  std::function<void()> on_closing;
};

inline constexpr std::string_view k_interface_not_started_message =
    "The interface could not start. You can close the window and reopen the application. / "
    "界面未能启动，可关闭窗口后重新打开应用。";
inline constexpr std::string_view k_window_not_shown_message =
    "Unable to show the main window. / 无法显示主窗口。";
inline constexpr std::string_view k_window_not_restored_message =
    "Unable to restore the main window. Please restart the application. / "
    "无法恢复主窗口，请重新启动应用。";

class DesktopShell {
 public:
  DesktopShell(DesktopPlatform& platform, ShellOptions options);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  using EvidenceStarter = std::function<base::Result<std::unique_ptr<StartupEvidence>>()>;

  // Window thread, once: registers the state, creates the hidden main window, registers the
  // shortcut, starts the evidence (when asked for) and the start-up watchdog.
  base::Result<void> setup(std::unique_ptr<RuntimeFactory> factory,
                           const EvidenceStarter& start_evidence,
                           const std::function<void()>& register_shortcut);

  // nullptr until setup registered it.
  DesktopState* state() const { return state_.load(std::memory_order_acquire); }
  DesktopPlatform& platform() const { return platform_; }

  // Start-up session (window thread unless noted).
  void spawn_startup_watch();  // any thread
  void startup_watchdog_check(std::uint64_t session);
  void finish_interface_ready();
  void record_interface_failed();
  void record_startup_stage(std::string_view stage);  // any thread

  // Main window and tray (window thread).
  void restore_main_window();
  void focus_main_window();
  void open_settings_window();
  void show_startup_failure_dialog(std::string_view text);
  void handle_close_request();
  base::Result<void> apply_shell_preferences(const EffectivePreferences& preferences);
  base::Result<void> localize_menus(bool english);
  static std::vector<TrayItem> build_tray_menu(bool english);
  void handle_tray_menu_event(std::string_view id);
  void global_shortcut_handler(bool pressed);
  void on_second_instance();
  std::expected<void, ApiError> refresh_tray_menu(const ResolvedLanguage& language,
                                                  std::uint64_t revision);
  void set_keep_running(bool keep_running);                   // any thread
  void store_preferences(const EffectivePreferences& prefs);  // any thread

  // Exit (request_exit from any thread; handle_exit_request on the window thread).
  void request_exit(std::optional<int> exit_code);
  void handle_exit_request(std::optional<int> exit_code);

  // Navigation guard.
  std::expected<void, ApiError> set_navigation_guard(bool enabled);              // any thread
  std::expected<void, ApiError> complete_navigation_leave(std::string_view id);  // any thread
  bool request_navigation_leave(std::int32_t exit_code);                         // window thread

  // Events to the front end (any thread). Payloads are JSON texts; a name the page would not
  // accept, or a refused emit, is dropped.
  bool emit(std::string_view event, std::string payload_json);
  void emit_skills_invalidated();
  void emit_discovery_invalidated();
  void emit_subagents_invalidated();
  void emit_account_invalidated();
  void emit_all_invalidated();
  void emit_description_translation_invalidated(std::string_view operation_id,
                                                std::string_view item_id);

  // A thread of the shell's own, joined when the shell goes, so `body` must return soon after
  // `stopping()` turns true. The system's reason when it cannot start.
  base::MessageResult<void> start_shell_thread(std::string name, std::function<void()> body);
  bool stopping() const;
  bool show_window_pending() const { return show_window_pending_.load(); }
  bool settings_open_pending() const { return settings_open_pending_.load(); }

 private:
  void startup_watchdog(std::uint64_t session, std::chrono::system_clock::time_point deadline);
  void exit_wait(int exit_code);
  bool start_thread(std::string name, std::function<void()> body);
  // Waits until `deadline` by the injected clock; false when the shell is stopping.
  bool sleep_until(std::chrono::system_clock::time_point deadline);
  bool sleep_for_real(std::chrono::milliseconds duration);
  bool english_for(settings::Language language);

  DesktopPlatform& platform_;
  const ShellOptions options_;
  std::unique_ptr<DesktopState> owned_state_;
  std::atomic<DesktopState*> state_{nullptr};
  std::unique_ptr<StartupEvidence> owned_evidence_;
  std::atomic<StartupEvidence*> evidence_{nullptr};

  std::atomic<bool> show_window_pending_{false};
  std::atomic<bool> settings_open_pending_{false};

  mutable std::mutex threads_mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Event names accepted by the page: letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

std::string invalidation_notice(std::string_view query);

}  // namespace corvane::shell
