/*
 * Drives the desktop window, tray and exit through a DesktopPlatform, from setup to shutdown.
 * setup publishes the shared DesktopState, builds the window and starts a watchdog; then either
 * the page reports ready or failed, or the watchdog settles the start itself. Shell threads do the
 * waiting and hand window work back through platform_.post. An exit passes the navigation guard,
 * closes the runtime, waits for it to go quiet and then comes back through the same handler to
 * quit. Preferences, tray language and navigation each have their own mutex, and methods that need
 * the state check it for null.
 */
#include "corvane/shell/desktop_shell.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "corvane/base/uuid.hpp"
#include "corvane/shell/json_text.hpp"

namespace corvane::shell {
namespace {

// A name that is too long is refused by pthread_setname_np, not shortened, so it is cut first:
// "desktop-startup-watch" becomes "desktop-startup".
void set_current_thread_name(const std::string& name) {
  // Linux keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

bool is_login_start(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), k_login_startup_argument) != arguments.end();
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// The notice carries the name of the query and none of its data, for example
// {"query":"account_view"}.
std::string invalidation_notice(std::string_view query) {
  return JsonObject().string("query", query).finish(KeyOrder::declaration);
}

DesktopShell::DesktopShell(DesktopPlatform& platform, ShellOptions options)
    : platform_(platform), options_(std::move(options)) {}

// The threads are moved out under the lock but joined after it is released: a sleeping thread must
// retake threads_mutex_ to see stopping_, so joining under the lock would deadlock. The evidence
// goes last, once no shell thread can still be using it.
DesktopShell::~DesktopShell() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  stop_signal_.notify_all();
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  evidence_.store(nullptr);
  owned_evidence_.reset();
}

// The state is published before the window is built, so a call from the new page finds it. The
// evidence pointer is set only after the starter succeeds, and the watch begins last. Both
// callbacks may be empty and are then skipped.
base::Result<void> DesktopShell::setup(std::unique_ptr<RuntimeFactory> factory,
                                       const EvidenceStarter& start_evidence,
                                       const std::function<void()>& register_shortcut) {
  owned_state_ = std::make_unique<DesktopState>(std::move(factory));
  owned_state_->tray_language.value = options_.system_language;
  state_.store(owned_state_.get(), std::memory_order_release);
  CORVANE_TRY(platform_.build_main_window());
  if (register_shortcut) register_shortcut();
  if (start_evidence) {
    owned_evidence_ = CORVANE_TRY(start_evidence());
    evidence_.store(owned_evidence_.get(), std::memory_order_release);
  }
  spawn_startup_watch();
  return {};
}

// ---------------------------------------------------------------------------------------
// Threads

bool DesktopShell::start_thread(std::string name, std::function<void()> body) {
  // The lock covers both the check and the insertion, so a thread is either in the list the
  // destructor joins or is refused. Finished threads stay in the list until then.
  std::lock_guard lock(threads_mutex_);
  if (stopping_) return false;
  try {
    threads_.emplace_back([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error&) {
    // The system refused a new thread, so body has not run and never will; callers must handle
    // that themselves.
    return false;
  }
  return true;
}

// Same rules as start_thread, but the caller gets the reason as text.
base::MessageResult<void> DesktopShell::start_shell_thread(std::string name,
                                                           std::function<void()> body) {
  std::lock_guard lock(threads_mutex_);
  if (stopping_) return std::unexpected(std::string("the shell is stopping"));
  try {
    threads_.emplace_back([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  return {};
}

bool DesktopShell::stopping() const {
  std::lock_guard lock(threads_mutex_);
  return stopping_;
}

// The deadline belongs to the configured clock, which need not advance with real time, so it is
// read again after each short real wait. The return can come up to about one clock_poll late.
// False means the shell is stopping and the caller should give up.
bool DesktopShell::sleep_until(std::chrono::system_clock::time_point deadline) {
  std::unique_lock lock(threads_mutex_);
  while (!stopping_ && options_.clock->now() < deadline) {
    stop_signal_.wait_for(lock, options_.clock_poll);
  }
  return !stopping_;
}

bool DesktopShell::sleep_for_real(std::chrono::milliseconds duration) {
  std::unique_lock lock(threads_mutex_);
  // The predicate keeps a spurious wake-up from ending the wait early, and also ends it at once if
  // stopping_ was already set.
  stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
  return !stopping_;
}

// ---------------------------------------------------------------------------------------
// Start-up session

void DesktopShell::spawn_startup_watch() {
  DesktopState* state = this->state();
  if (state == nullptr) return;
  // fetch_add returns the old count, so the first watch gets session 1. When a rebuilt window
  // starts session 2, the check for session 1 finds a different number and does nothing.
  const std::uint64_t session = state->startup_session.fetch_add(1) + 1;
  // The deadline is taken now, not when the thread first runs.
  const auto deadline = options_.clock->now() + options_.startup_watch_delay;
  // Without a watch nothing would notice a stuck start, so it is settled as failed and the window
  // is shown at once. The restore is posted because restore_main_window can itself call this
  // method when it has to rebuild the window.
  if (!start_thread("desktop-startup-watch",
                    [this, session, deadline] { startup_watchdog(session, deadline); })) {
    record_startup_stage(k_stage_failed);
    state->startup_settled = true;
    platform_.post([this] { restore_main_window(); });
  }
}

// Runs on its own thread and only waits; the check that touches the window is posted. If the shell
// stops first, nothing is posted.
void DesktopShell::startup_watchdog(std::uint64_t session,
                                    std::chrono::system_clock::time_point deadline) {
  if (!sleep_until(deadline)) return;
  platform_.post([this, session] { startup_watchdog_check(session); });
}

void DesktopShell::startup_watchdog_check(std::uint64_t session) {
  DesktopState* state = this->state();
  if (state == nullptr || state->startup_session.load() != session) return;
  // exchange lets just one side settle the start: if the page has already reported ready or
  // failed, the late check ends here.
  if (state->startup_settled.exchange(true)) return;
  restore_main_window();
  emit("settings://runtime-error", json_string("settings_initialization_delayed"));
  // The message box is kept for starts in which no settings request was recorded; otherwise the
  // event alone reports the delay.
  if (!state->settings_requested.load())
    show_startup_failure_dialog(k_interface_not_started_message);
}

void DesktopShell::record_interface_failed() {
  record_startup_stage(k_stage_failed);
  // Settling here keeps the pending watchdog from reporting the same start a second time.
  if (DesktopState* state = this->state()) state->startup_settled = true;
  restore_main_window();
}

void DesktopShell::finish_interface_ready() {
  record_startup_stage(k_stage_frontend_ready);
  DesktopState* state = this->state();
  // True when the watchdog, a failure report or an earlier ready call came first. The window is
  // then not raised again, so a repeated call cannot bring back one that has since been hidden.
  const bool settled_before = state != nullptr && state->startup_settled.exchange(true);
  // Delivers a settings request made before the page could listen; exchange makes sure it is sent
  // once.
  if (settings_open_pending_.exchange(false)) emit("settings://open", "null");
  if (state != nullptr && !settled_before) {
    bool show = true;
    if (is_login_start(options_.arguments)) {
      std::lock_guard lock(state->preferences.mutex);
      // A login start stays hidden if the preference says so, unless someone asked for the window
      // in the meantime, for instance by starting a second instance.
      show = !state->preferences.value.hide_on_login || show_window_pending_.load();
    }
    if (show) restore_main_window();
  }
  // The stage is recorded only for a window known to be visible; an unknown visibility counts as
  // hidden.
  if (evidence_.load() != nullptr && platform_.main_window_exists() &&
      platform_.main_window_visible().value_or(false)) {
    record_startup_stage(k_stage_window_shown);
  }
}

void DesktopShell::record_startup_stage(std::string_view stage) {
  // The acquire load pairs with the release store in setup, so the object is complete once the
  // pointer is seen. Without evidence the stage is dropped.
  if (StartupEvidence* evidence = evidence_.load(std::memory_order_acquire)) {
    evidence->record_stage(stage);
  }
}

// ---------------------------------------------------------------------------------------
// Main window and tray

void DesktopShell::restore_main_window() {
  if (platform_.main_window_exists()) {
    // The steps stop at the first failure: if showing fails, the window is neither unminimized nor
    // focused.
    const bool shown = platform_.show_main_window() && platform_.unminimize_main_window() &&
                       platform_.focus_main_window();
    if (!shown) {
      emit("settings://runtime-error", json_string("settings_system_unavailable"));
      show_startup_failure_dialog(k_window_not_shown_message);
      record_startup_stage(k_stage_failed);
    }
    return;
  }
  // A rebuilt window loads a new page, so the start begins again. The flags are cleared before the
  // build so that a quick report from the new page is not overwritten.
  if (DesktopState* state = this->state()) {
    state->startup_settled = false;
    state->settings_requested = false;
  }
  if (!platform_.build_main_window()) {
    show_startup_failure_dialog(k_window_not_restored_message);
    // No window means no page to wait for, so no watch is started.
    return;
  }
  spawn_startup_watch();
}

void DesktopShell::focus_main_window() {
  // Set before anything else, so that a request made during a login start is remembered even
  // though this call may return without showing the window.
  show_window_pending_ = true;
  DesktopState* state = this->state();
  if (state == nullptr) return;
  // While an existing window is still starting, finish_interface_ready or the watchdog will show
  // it. If the window is gone there is nothing to wait for, and it is rebuilt now.
  if (!state->startup_settled.load() && platform_.main_window_exists()) return;
  restore_main_window();
}

void DesktopShell::open_settings_window() {
  // Marked as pending before focusing, because that may rebuild the window and unsettle the start.
  // In that case this method returns at the check below and finish_interface_ready sends the
  // event; if the start is settled, the mark is cleared and the event goes out directly.
  settings_open_pending_ = true;
  focus_main_window();
  DesktopState* state = this->state();
  if (state == nullptr || !state->startup_settled.load()) return;
  settings_open_pending_ = false;
  emit("settings://open", "null");
}

void DesktopShell::show_startup_failure_dialog(std::string_view text) {
  platform_.show_message_box(options_.product_name, std::string(text));
}

// Closing the window hides it when keep_running is set and otherwise asks to exit. Without a state
// the flag stays false, so the close leads to an exit. The flag is copied out so that the platform
// is not called with the preferences locked.
void DesktopShell::handle_close_request() {
  bool keep_running = false;
  if (DesktopState* state = this->state()) {
    std::lock_guard lock(state->preferences.mutex);
    keep_running = state->preferences.value.keep_running;
  }
  if (keep_running) {
    if (!platform_.hide_main_window()) {
      emit("settings://runtime-error", json_string("settings_system_unavailable"));
    }
    return;
  }
  request_exit(0);
}

// An explicit language decides by itself; otherwise the last language stored by setup or
// refresh_tray_menu does. A missing state or any stored value other than "en" gives the Chinese
// labels.
bool DesktopShell::english_for(settings::Language language) {
  if (language == settings::Language::en) return true;
  if (language == settings::Language::zh_cn) return false;
  DesktopState* state = this->state();
  if (state == nullptr) return false;
  std::lock_guard lock(state->tray_language.mutex);
  return state->tray_language.value == "en";
}

// The theme is applied first and whether or not a tray is wanted. The result reports only on the
// tray menu.
base::Result<void> DesktopShell::apply_shell_preferences(const EffectivePreferences& preferences) {
  switch (preferences.theme) {
    case settings::Theme::light:
      platform_.set_theme(WindowTheme::light);
      break;
    case settings::Theme::dark:
      platform_.set_theme(WindowTheme::dark);
      break;
    case settings::Theme::system:
      platform_.set_theme(WindowTheme::system);
      break;
  }
  const bool english = english_for(preferences.language);
  if (!preferences.show_tray) {
    platform_.remove_tray();
    return {};
  }
  // Creates the tray, or relabels the one that is there.
  return platform_.set_tray_menu(build_tray_menu(english));
}

base::Result<void> DesktopShell::localize_menus(bool english) {
  // This desktop has no application menu bar, so only the tray carries labels.
  if (platform_.tray_exists()) CORVANE_TRY(platform_.set_tray_menu(build_tray_menu(english)));
  return {};
}

// handle_tray_menu_event matches these ids, so a changed id must change there too; the labels are
// free to vary.
std::vector<TrayItem> DesktopShell::build_tray_menu(bool english) {
  return {
      {"open-main", english ? "Open main window" : "打开主窗口"},
      {"open-settings", english ? "Settings" : "设置"},
      {"exit-app", english ? "Quit" : "退出"},
  };
}

// An unknown id is ignored.
void DesktopShell::handle_tray_menu_event(std::string_view id) {
  if (id == "open-main") {
    focus_main_window();
  } else if (id == "open-settings") {
    open_settings_window();
  } else if (id == "exit-app") {
    request_exit(0);
  }
}

void DesktopShell::global_shortcut_handler(bool pressed) {
  // Only the press counts, not the release, so one use of the shortcut acts once. Unknown focus
  // counts as not focused.
  if (!pressed || !platform_.main_window_exists()) return;
  if (platform_.main_window_has_focus().value_or(false)) platform_.open_developer_tools();
}

void DesktopShell::on_second_instance() { focus_main_window(); }

std::expected<void, ApiError> DesktopShell::refresh_tray_menu(const ResolvedLanguage& language,
                                                              std::uint64_t revision) {
  DesktopState* state = this->state();
  if (state == nullptr) return std::unexpected(ApiError::make("internal", "state unavailable"));
  EffectivePreferences preferences;
  {
    std::lock_guard lock(state->preferences.mutex);
    preferences = state->preferences.value;
  }
  // The language was resolved for an older or newer set of preferences, so it is dropped without
  // an error: revision 4 arriving when the preferences are at 5 changes nothing.
  if (revision != preferences.revision) return {};
  const bool english = preferences.language == settings::Language::system
                           ? language == "en"
                           : preferences.language == settings::Language::en;
  if (!localize_menus(english)) {
    return std::unexpected(ApiError::make("settings_system_unavailable", "menu unavailable"));
  }
  // Stored only after the menu was accepted, so a failed relabel leaves the previous language in
  // place for english_for.
  std::lock_guard lock(state->tray_language.mutex);
  state->tray_language.value = language;
  return {};
}

// Changes the flag alone and keeps the revision, so a tray refresh under way for that revision
// still applies.
void DesktopShell::set_keep_running(bool keep_running) {
  if (DesktopState* state = this->state()) {
    std::lock_guard lock(state->preferences.mutex);
    state->preferences.value.keep_running = keep_running;
  }
}

// Replaces the whole record, revision included, which makes refreshes for another revision stale.
void DesktopShell::store_preferences(const EffectivePreferences& prefs) {
  if (DesktopState* state = this->state()) {
    std::lock_guard lock(state->preferences.mutex);
    state->preferences.value = prefs;
  }
}

// ---------------------------------------------------------------------------------------
// Exit

void DesktopShell::request_exit(std::optional<int> exit_code) {
  // Posted, not run here, so exit_wait can call this from its own thread.
  platform_.post([this, exit_code] { handle_exit_request(exit_code); });
}

// May run several times for one exit. A guarded page is asked first, and its consent brings the
// exit back here; if the runtime is still busy a thread waits for it, and the last pass finds
// shutdown_complete set and quits. A missing exit code means 0.
void DesktopShell::handle_exit_request(std::optional<int> exit_code) {
  const int code = exit_code.value_or(0);
  if (request_navigation_leave(code)) {
    restore_main_window();
    return;
  }
  DesktopState* state = this->state();
  if (state == nullptr || state->exit_state->shutdown_complete.load()) {
    platform_.quit(code);
    return;
  }
  // The close must begin before the poll, which answers false as long as the runtime is not
  // closing.
  state->runtime->begin_runtime_close();
  if (state->runtime->poll_runtime_shutdown()) {
    platform_.quit(code);
    return;
  }
  // One waiter is enough: a further request made during the wait is dropped along with its exit
  // code, and the first code is used.
  if (state->exit_state->exit_requested.exchange(true)) return;
  if (options_.on_closing) options_.on_closing();
  restore_main_window();
  emit("desktop://closing", "null");
  if (!start_thread("startup-exit", [this, code] { exit_wait(code); })) {
    // Nothing is waiting now, so the flag is cleared to let a later request try again.
    state->exit_state->exit_requested = false;
  }
}

// handle_exit_request has already checked the state before starting this thread. If the shell
// stops during the wait, the thread ends without asking to quit.
void DesktopShell::exit_wait(int exit_code) {
  DesktopState* state = this->state();
  while (!state->runtime->poll_runtime_shutdown()) {
    if (!sleep_for_real(options_.exit_poll)) return;
  }
  // Set before the new request, so that the posted handler sees it and quits.
  state->exit_state->shutdown_complete = true;
  request_exit(exit_code);
}

// ---------------------------------------------------------------------------------------
// Navigation guard

std::expected<void, ApiError> DesktopShell::set_navigation_guard(bool enabled) {
  DesktopState* state = this->state();
  if (state == nullptr) return std::unexpected(ApiError::make("internal", "state unavailable"));
  std::lock_guard lock(state->navigation.mutex);
  state->navigation.value.guard_enabled = enabled;
  // Any change of the guard cancels the open request, and a late answer carrying its id is then
  // refused as stale.
  state->navigation.value.pending_request_id.reset();
  return {};
}

// The page's consent to leave. Only the id of the latest request is accepted, and only once: if
// request A was followed by request B, answering A is stale. The guard is switched off before the
// exit is requested again, or the handler would ask the page a second time.
std::expected<void, ApiError> DesktopShell::complete_navigation_leave(std::string_view id) {
  DesktopState* state = this->state();
  if (state == nullptr) return std::unexpected(ApiError::make("internal", "state unavailable"));
  std::int32_t exit_code = 0;
  {
    std::lock_guard lock(state->navigation.mutex);
    auto& navigation = state->navigation.value;
    if (!navigation.pending_request_id || *navigation.pending_request_id != id) {
      return std::unexpected(ApiError::make("leave_request_stale", "leave request changed"));
    }
    exit_code = navigation.exit_code;
    navigation.pending_request_id.reset();
    navigation.guard_enabled = false;
  }
  request_exit(exit_code);
  return {};
}

// Returns true when the exit has to wait for the page. With no window there is no page to ask, so
// the exit goes ahead. Each call makes a fresh id that replaces the pending one and its exit code.
bool DesktopShell::request_navigation_leave(std::int32_t exit_code) {
  if (!platform_.main_window_exists()) return false;
  DesktopState* state = this->state();
  if (state == nullptr) return false;
  std::string id;
  {
    std::lock_guard lock(state->navigation.mutex);
    auto& navigation = state->navigation.value;
    if (!navigation.guard_enabled) return false;
    id = base::Uuid::new_v7(*options_.clock).to_string();
    navigation.pending_request_id = id;
    navigation.exit_code = exit_code;
  }
  // Sent after the lock is released, so an answer can take the navigation mutex straight away.
  emit("navigation://leave-requested", json_string(id));
  return true;
}

// ---------------------------------------------------------------------------------------
// Events

// An event is a notice to the page: one that fails on its way out (an allocation on the way to
// the window) is dropped like a refused one, and never reaches the work that announced it.
bool DesktopShell::emit(std::string_view event, std::string payload_json) {
  if (!is_valid_event_name(event)) return false;
  try {
    return platform_.emit(event, std::move(payload_json));
  } catch (const std::exception&) {
    return false;
  }
}

void DesktopShell::emit_skills_invalidated() {
  emit("skills://invalidated", invalidation_notice("skills_snapshot"));
}

void DesktopShell::emit_discovery_invalidated() {
  emit("discovery://invalidated", invalidation_notice("discovery_snapshot"));
}

void DesktopShell::emit_subagents_invalidated() {
  emit("subagents://invalidated", invalidation_notice("subagents_snapshot"));
}

void DesktopShell::emit_account_invalidated() {
  emit("account://invalidated", invalidation_notice("account_view"));
}

// One notice for each of the discovery, skills, subagents, settings and account snapshots or
// views.
void DesktopShell::emit_all_invalidated() {
  emit_discovery_invalidated();
  emit("skills://invalidated", invalidation_notice("skills_snapshot"));
  emit_subagents_invalidated();
  emit("settings://invalidated", invalidation_notice("settings_snapshot"));
  emit_account_invalidated();
}

void DesktopShell::emit_description_translation_invalidated(std::string_view operation_id,
                                                            std::string_view item_id) {
  emit("discovery://description-translation-invalidated", JsonObject()
                                                              .string("operationId", operation_id)
                                                              .string("itemId", item_id)
                                                              .finish(KeyOrder::declaration));
  // The notice above names a single item; this one covers the discovery snapshot as a whole.
  emit_discovery_invalidated();
}

}  // namespace corvane::shell
