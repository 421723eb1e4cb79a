// The settings page's operations: the settings view, one change at a time, applying the stored
// settings to the desktop, and the update check. Their failures are the settings service's own
// kinds.
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::bootstrap {

using settings::SettingsErrorKind;

settings::SettingsResult<settings::SettingsView> DesktopRuntime::settings_snapshot(
    settings::DesktopSystemPort& desktop) const {
  return members_.settings->read_settings_view(desktop);
}

settings::SettingsResult<settings::SettingsView> DesktopRuntime::change_setting(
    settings::SettingsChange change, settings::DesktopSystemPort& desktop) const {
  auto lease = acquire_runtime_lease(members_.leases);
  if (!lease) return settings::settings_failure(SettingsErrorKind::busy);
  if (const auto* arguments =
          std::get_if<settings::SettingsChange::AgentInvocationArguments>(&change.value)) {
    // Only arguments the agent's program will be run with are kept.
    std::vector<base::AgentCliArgument> checked;
    for (const auto& argument : arguments->arguments) {
      checked.push_back({argument.flag, argument.value});
    }
    if (!members_.translations->jobs().check_agent_arguments(arguments->agent_id, checked)) {
      return settings::settings_failure(SettingsErrorKind::invalid_value);
    }
  }
  return members_.settings->apply_settings_change(std::move(change), desktop);
}

settings::SettingsResult<settings::SettingsView> DesktopRuntime::apply_settings(
    settings::DesktopSystemPort& desktop) const {
  auto lease = acquire_runtime_lease(members_.leases);
  if (!lease) return settings::settings_failure(SettingsErrorKind::busy);
  return members_.settings->reconcile_settings(desktop);
}

std::expected<settings::UpdateCheckResult, settings::UpdateCheckError>
DesktopRuntime::check_updates(std::string_view running_version,
                              const settings::LatestVersionSource& latest) const {
  return settings::check_for_update(running_version, latest);
}

}  // namespace corvane::bootstrap
