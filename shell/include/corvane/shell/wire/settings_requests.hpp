// Reader of the settings page's one change: a `SettingsChange`, tagged beside its content (the
// setting under `setting`, its value under `value`), in its object or two-element array form,
// with the per-agent argument lists of "agentInvocationArguments". Shape only: concurrencies
// outside 1 to 5 and blank agent ids pass here and are the settings service's to refuse.
//
// The object form's keys are examined in ascending byte order, so a stray key is reported where
// it stands in that order; a key given twice is refused. Plain functions; thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/value.hpp"
#include "corvane/settings/preferences/settings_change.hpp"

namespace corvane::shell::wire {

// The eleven setting texts in the order their refusal lists them.
std::span<const std::string_view> setting_names();

// The `change` of `change_setting`.
json::Result<settings::SettingsChange> settings_change_from_value(const json::Value& value);

}  // namespace corvane::shell::wire
