// The settings that travel with an account snapshot, taken from the device's stored overrides
// for a capture. The device-only settings (built-in skill lists, tray, running in the
// background, login, consent) stay behind. Pure function; any thread.
#pragma once

#include <map>
#include <string>

#include "corvane/lifecycle/imports/account_import_rows.hpp"
#include "corvane/persistence/preferences/desktop_preferences_store.hpp"
#include "corvane/persistence/records/preference_overrides.hpp"

namespace corvane::lifecycle {

// Replaces the portable settings in `preferences` with those of `local`, and updates the
// agents' argument lists in place: every list present is cleared, each agent of the local
// argument map gets a copy of its list (its record created when missing), and an agent left
// with neither a list nor skill intents is dropped.
void portable_preferences_from_overrides(const persistence::PreferenceOverrides& local,
                                         persistence::ImportedPreferences& preferences,
                                         std::map<std::string, SnapshotAgentSettings>& agents);

}  // namespace corvane::lifecycle
