/*
 * Passes the desktop preferences between the settings library and the persistence store. Each call
 * builds a short-lived persistence::SettingsStore over store_, and both directions turn a
 * persistence error into a settings error before returning it.
 */
#include "corvane/settings/service/settings_store_port.hpp"

namespace corvane::settings {

SettingsResult<UserOverrides> StateStoreSettingsStore::load_desktop_preferences() const {
  auto loaded = persistence::SettingsStore(store_).load_desktop_preferences();
  if (!loaded) return settings_failure(settings_error_of(loaded.error()));
  return std::move(*loaded);
}

SettingsResult<void> StateStoreSettingsStore::save_desktop_preferences(
    const UserOverrides& expected, const UserOverrides& next) const {
  auto saved = persistence::SettingsStore(store_).save_desktop_preferences(expected, next);
  if (!saved) return settings_failure(settings_error_of(saved.error()));
  return {};
}

}  // namespace corvane::settings
