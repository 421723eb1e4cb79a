/*
 * Fills the gaps in the stored overrides with defaults, field by field, and gives the enums'
 * stored names as text. The result is built as a separate value, and the overrides are left as
 * they were.
 */
#include "corvane/settings/preferences/effective_preferences.hpp"

#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::settings {

std::string_view theme_text(Theme theme) { return persistence::stored_name(theme); }
std::string_view language_text(Language language) { return persistence::stored_name(language); }
std::string_view analytics_consent_text(AnalyticsConsent consent) {
  return persistence::stored_name(consent);
}

EffectivePreferences effective_preferences_from_overrides(const UserOverrides& overrides) {
  const persistence::PreferenceOverrides& set = overrides.overrides;
  EffectivePreferences effective;
  // Carried over unchanged, so equal settings read at different revisions still compare unequal.
  effective.revision = overrides.revision;
  effective.theme = set.theme.value_or(Theme::system);
  effective.language = set.language.value_or(Language::system);
  effective.show_tray = set.show_tray.value_or(true);
  effective.keep_running = set.keep_running.value_or(true);
  effective.hide_on_login = set.hide_on_login.value_or(false);
  effective.analytics_consent = set.analytics_consent.value_or(AnalyticsConsent::undecided);
  // The range is not checked here but when a change is made: a stored 3 gives 3, an unset one
  // gives 5.
  effective.source_scan_concurrency = set.source_scan_concurrency.value_or(k_default_concurrency);
  // Unset and set to none both mean no default agent.
  if (set.default_invocation_agent_id) {
    effective.default_invocation_agent_id = *set.default_invocation_agent_id;
  }
  // An absent map and a present but empty one both end as an empty map here, although they differ
  // as overrides.
  if (set.agent_invocation_arguments) {
    effective.agent_invocation_arguments = *set.agent_invocation_arguments;
  }
  effective.agent_invocation_concurrency =
      set.agent_invocation_concurrency.value_or(k_default_concurrency);
  return effective;
}

}  // namespace corvane::settings
