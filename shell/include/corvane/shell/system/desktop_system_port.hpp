// The shell's side of the settings service's desktop port: start at login through the
// application's autostart entry, the effective preferences applied to the theme and the tray on
// the window thread (the tray shown while `showTray` asks for it, its menu in the interface
// language), and the shell's copy of the preferences and of the keep-running flag, which the
// close handling and the tray language read.
//
// Thread-safety: called from the blocking pool, never from the window thread (applying the
// preferences posts there and waits, bounded). The shell must outlive the port.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "corvane/settings/desktop/desktop_system_port.hpp"
#include "corvane/settings/desktop/login_item.hpp"
#include "corvane/settings/desktop/main_thread_step.hpp"
#include "corvane/shell/desktop_shell.hpp"

namespace corvane::shell {

class ShellSystemPort final : public settings::DesktopSystemPort {
 public:
  // Without a login item (the desktop has no autostart folder) both login operations answer
  // "settings_system_unavailable".
  ShellSystemPort(
      DesktopShell& shell, std::optional<settings::AutostartLoginItem> login_item,
      std::chrono::milliseconds window_timeout = settings::k_main_thread_answer_timeout);

  // The port of this process: its autostart entry in the desktop's autostart folder starts the
  // running executable.
  static std::shared_ptr<ShellSystemPort> for_this_process(DesktopShell& shell);

  settings::SettingsResult<bool> login_item_enabled() override;
  settings::SettingsResult<void> set_login_item(bool enabled) override;
  settings::SettingsResult<void> apply_preferences(
      const settings::EffectivePreferences& preferences) override;
  void set_keep_running(bool keep_running) override;
  void store_preferences(const settings::EffectivePreferences& preferences) override;

 private:
  DesktopShell& shell_;
  std::optional<settings::AutostartLoginItem> login_item_;
  std::chrono::milliseconds window_timeout_;
};

// The program that is running, as an absolute path; none when the system cannot say.
std::optional<std::filesystem::path> running_executable();

}  // namespace corvane::shell
