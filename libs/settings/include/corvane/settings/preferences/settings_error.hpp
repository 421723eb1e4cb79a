// SettingsErrorKind: the one error of every settings operation. Its code text is what the front
// end receives, as both code and message.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string_view>

#include "corvane/persistence/preferences/desktop_preferences_store.hpp"

namespace corvane::settings {

enum class SettingsErrorKind : std::uint8_t {
  read_failed,
  save_failed,
  busy,
  stale,
  system_unavailable,
  reconcile_required,
  invalid_value,
};

// "settings_read_failed", "settings_save_failed", "settings_busy", "settings_stale",
// "settings_system_unavailable", "settings_reconcile_required", "settings_invalid_value".
std::string_view settings_error_code(SettingsErrorKind kind);
std::ostream& operator<<(std::ostream& out, SettingsErrorKind kind);

// The store's four kinds keep their meaning.
SettingsErrorKind settings_error_of(persistence::SettingsErrorKind kind);

template <typename T>
using SettingsResult = std::expected<T, SettingsErrorKind>;

inline std::unexpected<SettingsErrorKind> settings_failure(SettingsErrorKind kind) {
  return std::unexpected(kind);
}

}  // namespace corvane::settings
