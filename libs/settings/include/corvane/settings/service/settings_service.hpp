// SettingsService: the user's desktop preferences, read with their defaults, changed one setting
// at a time, and applied to the desktop through the shell's port.
//
// A change is saved by compare-and-set on the stored revision, which grows by one with every
// saved change: a row another writer replaced since it was read (an import, an account sync)
// answers "settings_stale". The new preferences are applied to the desktop before they are
// saved; when the apply or the save fails, the desktop is put back on the stored preferences
// ("settings_reconcile_required" when even that fails). Setting a value the preferences already
// have saves nothing. Start at login goes to the desktop only and is read back to report it.
//
// Thread-safety: the three operations that touch the desktop take one lock of the service (a
// waiting lock, held across the store and desktop calls). An operation that ended by an
// exception leaves the lock marked, and every later one answers "settings_busy".
// `load_effective_preferences` takes no lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "corvane/settings/desktop/desktop_system_port.hpp"
#include "corvane/settings/preferences/effective_preferences.hpp"
#include "corvane/settings/preferences/settings_change.hpp"
#include "corvane/settings/preferences/settings_error.hpp"
#include "corvane/settings/service/settings_store_port.hpp"

namespace corvane::settings {

struct SettingsView {
  EffectivePreferences preferences;
  // Absent when the desktop cannot say; then `login_error` says why.
  std::optional<bool> login_enabled;
  std::optional<SettingsErrorKind> login_error;

  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

class SettingsService {
 public:
  explicit SettingsService(std::shared_ptr<const SettingsStorePort> store)
      : store_(std::move(store)) {}

  SettingsResult<SettingsView> read_settings_view(DesktopSystemPort& desktop) const;
  // Applies the stored preferences to the desktop, the keep-running flag first.
  SettingsResult<SettingsView> reconcile_settings(DesktopSystemPort& desktop) const;
  SettingsResult<SettingsView> apply_settings_change(SettingsChange change,
                                                     DesktopSystemPort& desktop) const;
  SettingsResult<EffectivePreferences> load_effective_preferences() const;

 private:
  class Locked;

  SettingsResult<SettingsView> change_login_item(bool enabled, DesktopSystemPort& desktop) const;
  SettingsResult<SettingsView> change_preference(SettingsChange change,
                                                 DesktopSystemPort& desktop) const;
  SettingsErrorKind roll_back(SettingsErrorKind first, DesktopSystemPort& desktop) const;

  std::shared_ptr<const SettingsStorePort> store_;
  mutable std::mutex lock_;
  mutable std::atomic<bool> poisoned_{false};
};

}  // namespace corvane::settings
