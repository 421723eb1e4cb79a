/*
 * Applies and changes settings through the desktop runtime and translates its errors for the
 * caller. `initialize_settings` first makes sure that the runtime exists, while the other
 * functions are given one. `DesktopNotifier` reapplies settings through
 * `apply_synchronized_settings` and reduces the outcome to a bool.
 */
#include "corvane/shell/system/settings_application.hpp"

#include "corvane/bootstrap/public_error.hpp"

namespace corvane::shell {
namespace {

ApiError settings_error(settings::SettingsErrorKind kind) {
  return ApiError::from_settings_error(settings::settings_error_code(kind));
}

}  // namespace

std::expected<settings::SettingsView, ApiError> initialize_settings(
    DesktopShell& shell, settings::DesktopSystemPort& desktop) {
  DesktopState* state = shell.state();
  if (state == nullptr) return std::unexpected(ApiError::make("internal", "state unavailable"));
  // The order matters: the runtime has to be built before its services can be asked for, and the
  // settings are applied only once both are there.
  auto built = state->runtime->ensure_runtime();
  if (!built) return std::unexpected(std::move(built.error()));
  auto runtime = (*built)->services();
  if (!runtime) {
    return std::unexpected(
        ApiError::make("internal", "The settings are not available in this build"));
  }
  auto view = runtime->apply_settings(desktop);
  if (!view) return std::unexpected(settings_error(view.error()));
  return std::move(*view);
}

std::expected<settings::SettingsView, ApiError> change_setting(
    const bootstrap::DesktopRuntime& runtime, settings::SettingsChange change,
    settings::DesktopSystemPort& desktop) {
  auto view = runtime.change_setting(std::move(change), desktop);
  if (!view) return std::unexpected(settings_error(view.error()));
  return std::move(*view);
}

base::MessageResult<void> apply_synchronized_settings(const bootstrap::DesktopRuntime& runtime,
                                                      settings::DesktopSystemPort& desktop) {
  auto view = runtime.apply_settings(desktop);
  // The new view is dropped, as the caller needs only success or the public error code.
  if (view) return {};
  return std::unexpected(
      bootstrap::public_error(bootstrap::ServiceError::Settings{view.error()}).code);
}

bool DesktopNotifier::reapply_settings() {
  // Locking keeps the runtime alive for the whole call; once it is gone there is nothing to apply
  // to, and the result is false.
  auto runtime = runtime_.lock();
  if (!runtime) return false;
  return apply_synchronized_settings(*runtime, *desktop_).has_value();
}

void DesktopNotifier::invalidate_all() { shell_.emit_all_invalidated(); }

}  // namespace corvane::shell
