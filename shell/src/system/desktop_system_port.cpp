/*
 * Carries out the settings that reach into the desktop. Login item calls go to the autostart item
 * held by the port, and preferences are applied to the shell on the window thread. Without a login
 * item, or when the shell cannot apply the preferences, the answer is the system_unavailable
 * failure.
 */
#include "corvane/shell/system/desktop_system_port.hpp"

#include <system_error>

#include "corvane/shell/system/window_step.hpp"

namespace corvane::shell {
namespace {

auto unavailable() {
  return settings::settings_failure(settings::SettingsErrorKind::system_unavailable);
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

ShellSystemPort::ShellSystemPort(DesktopShell& shell,
                                 std::optional<settings::AutostartLoginItem> login_item,
                                 std::chrono::milliseconds window_timeout)
    : shell_(shell), login_item_(std::move(login_item)), window_timeout_(window_timeout) {}

// Not finding the executable or not getting an item for it is no error here: the port is built
// without one, and both login item calls then answer unavailable.
std::shared_ptr<ShellSystemPort> ShellSystemPort::for_this_process(DesktopShell& shell) {
  std::optional<settings::AutostartLoginItem> login_item;
  if (auto executable = running_executable()) {
    if (auto item = settings::AutostartLoginItem::for_desktop(std::move(*executable))) {
      login_item.emplace(std::move(*item));
    }
  }
  return std::make_shared<ShellSystemPort>(shell, std::move(login_item));
}

settings::SettingsResult<bool> ShellSystemPort::login_item_enabled() {
  if (!login_item_) return unavailable();
  return login_item_->enabled();
}

settings::SettingsResult<void> ShellSystemPort::set_login_item(bool enabled) {
  if (!login_item_) return unavailable();
  return login_item_->set_enabled(enabled);
}

settings::SettingsResult<void> ShellSystemPort::apply_preferences(
    const settings::EffectivePreferences& preferences) {
  WindowThreadPoster poster(shell_.platform());
  DesktopShell* shell = &shell_;
  return settings::run_on_main_thread(
      poster,
      [shell, preferences]() -> settings::SettingsResult<void> {
        if (shell->apply_shell_preferences(preferences)) return {};
        // Without its tray the window is the only way back into the application.
        shell->restore_main_window();
        return unavailable();
      },
      window_timeout_);
}

void ShellSystemPort::set_keep_running(bool keep_running) { shell_.set_keep_running(keep_running); }

// Unlike apply_preferences, this calls the shell on the current thread and reports no result.
void ShellSystemPort::store_preferences(const settings::EffectivePreferences& preferences) {
  shell_.store_preferences(preferences);
}

}  // namespace corvane::shell
