// SettingsStorePort: the store's single row of desktop preferences, loaded with its revision
// and saved by compare-and-set: the next overrides are written only while the row still equals
// the expected ones, revision included, and the next revision is one more ("settings_stale"
// otherwise, with nothing written).
//
// Thread-safety: any thread; the store serialises on its connection and lock file.
#pragma once

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/settings/preferences/effective_preferences.hpp"
#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::settings {

class SettingsStorePort {
 public:
  virtual ~SettingsStorePort() = default;
  // Any failure is "settings_read_failed".
  virtual SettingsResult<UserOverrides> load_desktop_preferences() const = 0;
  // "settings_busy" while the store's lock file is held elsewhere, "settings_stale" after an
  // outside write, "settings_save_failed" for a database failure.
  virtual SettingsResult<void> save_desktop_preferences(const UserOverrides& expected,
                                                        const UserOverrides& next) const = 0;
};

class StateStoreSettingsStore final : public SettingsStorePort {
 public:
  explicit StateStoreSettingsStore(persistence::StateStore store) : store_(std::move(store)) {}
  SettingsResult<UserOverrides> load_desktop_preferences() const override;
  SettingsResult<void> save_desktop_preferences(const UserOverrides& expected,
                                                const UserOverrides& next) const override;

 private:
  persistence::StateStore store_;
};

}  // namespace corvane::settings
