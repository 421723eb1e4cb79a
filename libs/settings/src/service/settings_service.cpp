/*
 * Runs the desktop operations under one lock and takes a preference change through load, edit,
 * apply, save and hand-over, in that order. Applying before saving means that a refusal by the
 * desktop leaves the store untouched; `roll_back` then reloads the store and applies what it
 * finds. Login changes bypass the overrides and go straight to the desktop. `Locked` guards the
 * entry points that take a desktop, while `load_effective_preferences` stays outside it so that
 * they can call it.
 */
#include "corvane/settings/service/settings_service.hpp"

#include <exception>
#include <limits>

#include "corvane/base/overloaded.hpp"
#include "corvane/base/utf8.hpp"

namespace corvane::settings {

namespace {

using Change = SettingsChange;

// Both ends are included: 1 and 5 pass, 0 and 6 are refused.
bool in_concurrency_range(std::uint8_t value) {
  return value >= k_min_concurrency && value <= k_max_concurrency;
}

// Nothing but Unicode white space (or nothing at all).
bool blank(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    // The loop has no step of its own and relies on this call to move `position` forward. Bytes
    // that do not decode count as content, so an id holding them is not blank and is accepted.
    const auto code_point = base::decode_utf8_at(text, position);
    if (!code_point || !base::is_unicode_white_space(*code_point)) return false;
  }
  return true;
}

// The overrides with the change made, or the refusal of its value.
SettingsResult<void> apply_change(Change change, persistence::PreferenceOverrides& next) {
  // Visiting by mutable reference lets the string and list values be moved out of `change`. A
  // refused value returns before `next` is touched.
  return std::visit(base::Overloaded{
                        [&](Change::Theme& c) -> SettingsResult<void> {
                          next.theme = c.value;
                          return {};
                        },
                        [&](Change::Language& c) -> SettingsResult<void> {
                          next.language = c.value;
                          return {};
                        },
                        [&](Change::ShowTray& c) -> SettingsResult<void> {
                          next.show_tray = c.value;
                          return {};
                        },
                        [&](Change::KeepRunning& c) -> SettingsResult<void> {
                          next.keep_running = c.value;
                          return {};
                        },
                        [&](Change::HideOnLogin& c) -> SettingsResult<void> {
                          next.hide_on_login = c.value;
                          return {};
                        },
                        [&](Change::AnalyticsConsent& c) -> SettingsResult<void> {
                          next.analytics_consent = c.value;
                          return {};
                        },
                        [&](Change::SourceScanConcurrency& c) -> SettingsResult<void> {
                          if (!in_concurrency_range(c.value)) {
                            return settings_failure(SettingsErrorKind::invalid_value);
                          }
                          next.source_scan_concurrency = c.value;
                          return {};
                        },
                        [&](Change::DefaultInvocationAgentId& c) -> SettingsResult<void> {
                          next.default_invocation_agent_id = std::move(c.value);
                          return {};
                        },
                        [&](Change::AgentInvocationArguments& c) -> SettingsResult<void> {
                          if (blank(c.agent_id))
                            return settings_failure(SettingsErrorKind::invalid_value);
                          // The map becomes present even when the change then removes nothing.
                          if (!next.agent_invocation_arguments)
                            next.agent_invocation_arguments.emplace();
                          AgentArguments& map = *next.agent_invocation_arguments;
                          // Erasing an agent that has no entry does nothing, so clearing the same
                          // agent twice is not an error.
                          if (c.arguments.empty()) {
                            map.erase(c.agent_id);
                          } else {
                            map[c.agent_id] = std::move(c.arguments);
                          }
                          return {};
                        },
                        [&](Change::AgentInvocationConcurrency& c) -> SettingsResult<void> {
                          if (!in_concurrency_range(c.value)) {
                            return settings_failure(SettingsErrorKind::invalid_value);
                          }
                          next.agent_invocation_concurrency = c.value;
                          return {};
                        },
                        [&](Change::LoginEnabled&) -> SettingsResult<void> { return {}; },
                    },
                    change.value);
}

SettingsView view_of(EffectivePreferences preferences, DesktopSystemPort& desktop) {
  SettingsView view;
  view.preferences = std::move(preferences);
  // A facility that cannot answer does not fail the view: the preferences are still returned, with
  // the error beside them.
  auto login = desktop.login_item_enabled();
  if (login) {
    view.login_enabled = *login;
  } else {
    view.login_error = login.error();
  }
  return view;
}

}  // namespace

// Holds the service's lock; leaving by an exception marks it, as a lock whose holder failed.
class SettingsService::Locked {
 public:
  // Waits for the mutex, then notes how many exceptions are in flight. The baseline keeps a lock
  // taken during an outer unwinding from being marked by mistake: a count of 1 at both ends marks
  // nothing.
  explicit Locked(const SettingsService& service)
      : service_(service), guard_(service.lock_), exceptions_(std::uncaught_exceptions()) {}
  ~Locked() {
    // This body runs before `guard_` is destroyed, so the mark is set while the mutex is still
    // held and the next holder sees it. Failures returned as results do not set it.
    if (std::uncaught_exceptions() > exceptions_) service_.poisoned_ = true;
  }
  bool usable() const { return !service_.poisoned_; }

 private:
  const SettingsService& service_;
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

// Must not take the lock: the locked operations and `roll_back` call it while `lock_` is held, and
// a `std::mutex` cannot be locked twice by the same thread.
SettingsResult<EffectivePreferences> SettingsService::load_effective_preferences() const {
  auto overrides = CORVANE_TRY(store_->load_desktop_preferences());
  return effective_preferences_from_overrides(overrides);
}

SettingsResult<SettingsView> SettingsService::read_settings_view(DesktopSystemPort& desktop) const {
  Locked locked(*this);
  if (!locked.usable()) return settings_failure(SettingsErrorKind::busy);
  auto preferences = CORVANE_TRY(load_effective_preferences());
  return view_of(std::move(preferences), desktop);
}

SettingsResult<SettingsView> SettingsService::reconcile_settings(DesktopSystemPort& desktop) const {
  Locked locked(*this);
  if (!locked.usable()) return settings_failure(SettingsErrorKind::busy);
  auto preferences = CORVANE_TRY(load_effective_preferences());
  // Comes before the apply, so the flag is passed on even when `apply_preferences` then fails and
  // ends the operation.
  desktop.set_keep_running(preferences.keep_running);
  CORVANE_TRY(desktop.apply_preferences(preferences));
  desktop.store_preferences(preferences);
  return view_of(std::move(preferences), desktop);
}

SettingsResult<SettingsView> SettingsService::apply_settings_change(
    SettingsChange change, DesktopSystemPort& desktop) const {
  Locked locked(*this);
  if (!locked.usable()) return settings_failure(SettingsErrorKind::busy);
  // Login state has no field in the overrides; `change_preference` would see no difference and
  // leave the login item alone.
  if (const auto* login = std::get_if<Change::LoginEnabled>(&change.value)) {
    return change_login_item(login->value, desktop);
  }
  return change_preference(std::move(change), desktop);
}

SettingsResult<SettingsView> SettingsService::change_login_item(bool enabled,
                                                                DesktopSystemPort& desktop) const {
  CORVANE_TRY(desktop.set_login_item(enabled));
  auto preferences = CORVANE_TRY(load_effective_preferences());
  // The facility is asked again: only the state it reports counts as taken.
  auto now = desktop.login_item_enabled();
  // A facility that accepts the request but still reports the old state is a failure as well:
  // asking for true and reading back false gives `system_unavailable`.
  if (!now || *now != enabled) return settings_failure(SettingsErrorKind::system_unavailable);
  SettingsView view;
  view.preferences = std::move(preferences);
  view.login_enabled = *now;
  return view;
}

SettingsResult<SettingsView> SettingsService::change_preference(SettingsChange change,
                                                                DesktopSystemPort& desktop) const {
  // This snapshot is both the base of the edit and the value the save expects, so a row replaced
  // in between is refused rather than overwritten.
  const UserOverrides current = CORVANE_TRY(store_->load_desktop_preferences());
  const EffectivePreferences current_preferences = effective_preferences_from_overrides(current);
  UserOverrides next = current;
  CORVANE_TRY(apply_change(std::move(change), next.overrides));

  // Compares stored overrides, not effective values. Choosing theme "system" again when it is
  // already stored ends here, but choosing it while the theme is unset differs from the snapshot
  // and is saved. Without a difference the desktop is still given the current preferences again.
  if (next == current) {
    CORVANE_TRY(desktop.apply_preferences(current_preferences));
    desktop.store_preferences(current_preferences);
    return view_of(current_preferences, desktop);
  }
  // One more would wrap to 0. The check precedes the first desktop call, so there is nothing to
  // roll back.
  if (current.revision == std::numeric_limits<std::uint64_t>::max()) {
    return settings_failure(SettingsErrorKind::save_failed);
  }
  next.revision = current.revision + 1;
  const EffectivePreferences next_preferences = effective_preferences_from_overrides(next);
  if (auto applied = desktop.apply_preferences(next_preferences); !applied) {
    return settings_failure(roll_back(applied.error(), desktop));
  }
  if (auto saved = store_->save_desktop_preferences(current, next); !saved) {
    return settings_failure(roll_back(saved.error(), desktop));
  }
  // Handed over after the save has succeeded, so the desktop is not given preferences here that
  // the store refused.
  desktop.store_preferences(next_preferences);
  return view_of(next_preferences, desktop);
}

SettingsErrorKind SettingsService::roll_back(SettingsErrorKind first,
                                             DesktopSystemPort& desktop) const {
  // Loads again instead of reusing the caller's snapshot, since after a stale save the row has
  // moved on: if revision 7 was expected and 8 is stored, the desktop gets the preferences of 8.
  auto stored = load_effective_preferences();
  if (!stored) return SettingsErrorKind::reconcile_required;
  if (!desktop.apply_preferences(*stored)) return SettingsErrorKind::reconcile_required;
  desktop.store_preferences(*stored);
  // A successful rollback still reports the failure that caused it, so the caller learns that the
  // change was not made.
  return first;
}

}  // namespace corvane::settings
