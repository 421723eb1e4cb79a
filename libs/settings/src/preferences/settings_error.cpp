/*
 * Translates error kinds in two directions: the settings kinds into code text, which the stream
 * operator prints too, and the store's kinds into settings kinds.
 */
#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::settings {

std::string_view settings_error_code(SettingsErrorKind kind) {
  switch (kind) {
    case SettingsErrorKind::read_failed:
      return "settings_read_failed";
    case SettingsErrorKind::save_failed:
      return "settings_save_failed";
    case SettingsErrorKind::busy:
      return "settings_busy";
    case SettingsErrorKind::stale:
      return "settings_stale";
    case SettingsErrorKind::system_unavailable:
      return "settings_system_unavailable";
    case SettingsErrorKind::reconcile_required:
      return "settings_reconcile_required";
    // Leaves through the final return. With no default label, a compiler can warn about a new kind
    // that has no case; until it gets one, it would read as "settings_invalid_value".
    case SettingsErrorKind::invalid_value:
      break;
  }
  return "settings_invalid_value";
}

std::ostream& operator<<(std::ostream& out, SettingsErrorKind kind) {
  return out << settings_error_code(kind);
}

SettingsErrorKind settings_error_of(persistence::SettingsErrorKind kind) {
  switch (kind) {
    case persistence::SettingsErrorKind::read_failed:
      return SettingsErrorKind::read_failed;
    case persistence::SettingsErrorKind::save_failed:
      return SettingsErrorKind::save_failed;
    case persistence::SettingsErrorKind::busy:
      return SettingsErrorKind::busy;
    // Shares the final return, so a store kind without a case would be reported as stale too.
    case persistence::SettingsErrorKind::stale:
      break;
  }
  return SettingsErrorKind::stale;
}

}  // namespace corvane::settings
