// The blocking steps through which the user's settings take effect on the desktop: the first
// read of the settings (which builds the runtime), a change of one setting, and the settings
// applied again after an account synchronisation, a history restore or a backup import replaced
// them. The runtime's settings service reaches the desktop through the shell's port.
//
// Run on the blocking pool, never on the window thread (the port waits for it).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/bootstrap/runtime/runtime_notifier.hpp"
#include "corvane/settings/desktop/desktop_system_port.hpp"
#include "corvane/settings/preferences/settings_change.hpp"
#include "corvane/settings/service/settings_service.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/desktop_shell.hpp"

namespace corvane::shell {

// Builds the runtime on first use ("runtime_closing" once an exit began, else a stored build
// error) and applies the stored settings to the desktop. A settings failure answers its kind's
// code as code and message.
std::expected<settings::SettingsView, ApiError> initialize_settings(
    DesktopShell& shell, settings::DesktopSystemPort& desktop);

// One change, on the runtime the command passed the gate for.
std::expected<settings::SettingsView, ApiError> change_setting(
    const bootstrap::DesktopRuntime& runtime, settings::SettingsChange change,
    settings::DesktopSystemPort& desktop);

// The stored settings applied again; a failure is only its public code (the change that
// replaced the settings stands).
base::MessageResult<void> apply_synchronized_settings(const bootstrap::DesktopRuntime& runtime,
                                                      settings::DesktopSystemPort& desktop);

// How the runtime, after background work that replaced state, asks the shell to apply the
// settings again and the page to read every view again. Holds the runtime weakly, so that an
// exit can release it while background work still holds the notifier. Thread-safe; the shell
// must outlive it.
class DesktopNotifier final : public bootstrap::RuntimeNotifier {
 public:
  DesktopNotifier(DesktopShell& shell, std::shared_ptr<settings::DesktopSystemPort> desktop,
                  std::weak_ptr<const bootstrap::DesktopRuntime> runtime)
      : shell_(shell), desktop_(std::move(desktop)), runtime_(std::move(runtime)) {}

  // False once the runtime is gone, or when applying failed.
  bool reapply_settings() override;
  // The five invalidations, every view of the page.
  void invalidate_all() override;

 private:
  DesktopShell& shell_;
  std::shared_ptr<settings::DesktopSystemPort> desktop_;
  std::weak_ptr<const bootstrap::DesktopRuntime> runtime_;
};

}  // namespace corvane::shell
