// Start at login for the desktop port: the application's XDG autostart entry, turned on by
// writing it (its Exec starts `executable` with "--login-startup") and off by removing it, and
// reported from the entry as it is on disk. Every failure of the facility is
// "settings_system_unavailable".
//
// Thread-safety: no state besides the two paths.
#pragma once

#include <filesystem>

#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::settings {

class AutostartLoginItem {
 public:
  AutostartLoginItem(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}

  // The entry where the desktop looks ($XDG_CONFIG_HOME, else ~/.config) for this program.
  static SettingsResult<AutostartLoginItem> for_desktop(std::filesystem::path executable);

  SettingsResult<bool> enabled() const;
  SettingsResult<void> set_enabled(bool enabled) const;

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

}  // namespace corvane::settings
