// DesktopSystemPort: how the settings service reaches the desktop, implemented by the desktop
// shell over its window, tray and desktop state: the start-at-login facility, the preferences
// applied to the window theme and the tray (shown while `showTray` is on, its menu in the
// effective language), the keep-running flag, and the copy of the preferences the shell keeps.
//
// The port only ever fails with "settings_system_unavailable". `apply_preferences` runs its work
// on the window thread and waits for it, so it is never called from the window thread itself.
// Thread-safety: called from the blocking pool, one settings operation at a time.
#pragma once

#include "corvane/settings/preferences/effective_preferences.hpp"
#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::settings {

class DesktopSystemPort {
 public:
  virtual ~DesktopSystemPort() = default;

  // Whether the application starts at login, as the facility says now.
  virtual SettingsResult<bool> login_item_enabled() = 0;
  virtual SettingsResult<void> set_login_item(bool enabled) = 0;
  // Theme, tray and tray language, on the window thread.
  virtual SettingsResult<void> apply_preferences(const EffectivePreferences& preferences) = 0;
  virtual void set_keep_running(bool keep_running) = 0;
  // The shell keeps a copy for rebuilding the tray menu later.
  virtual void store_preferences(const EffectivePreferences& preferences) = 0;
};

}  // namespace corvane::settings
