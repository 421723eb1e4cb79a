/*
 * Turns start at login on and off by writing or removing one autostart entry, whose path
 * `for_desktop` looks up and keeps together with the executable. A platform failure comes out as
 * `system_unavailable`, without the platform's own reason.
 */
#include "corvane/settings/desktop/login_item.hpp"

#include "corvane/platform/autostart/autostart_entry.hpp"

namespace corvane::settings {

SettingsResult<AutostartLoginItem> AutostartLoginItem::for_desktop(
    std::filesystem::path executable) {
  auto entry = platform::autostart_entry_path();
  if (!entry) return settings_failure(SettingsErrorKind::system_unavailable);
  return AutostartLoginItem(std::move(*entry), std::move(executable));
}

SettingsResult<bool> AutostartLoginItem::enabled() const {
  auto enabled = platform::autostart_entry_enabled(entry_);
  if (!enabled) return settings_failure(SettingsErrorKind::system_unavailable);
  return *enabled;
}

SettingsResult<void> AutostartLoginItem::set_enabled(bool enabled) const {
  // The executable matters when enabling; removal needs just the entry's path.
  auto changed = enabled ? platform::write_autostart_entry(entry_, executable_)
                         : platform::remove_autostart_entry(entry_);
  if (!changed) return settings_failure(SettingsErrorKind::system_unavailable);
  return {};
}

}  // namespace corvane::settings
