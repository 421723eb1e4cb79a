// The user's desktop preferences: the stored overrides (`UserOverrides`, the store's record with
// its revision) and the preferences with every default filled in (`EffectivePreferences`), which
// the desktop is given and the settings page shows.
//
// Defaults: theme and language "system", the tray shown, keep running, not hidden at login,
// analytics consent "undecided", both concurrencies 5, no default invocation agent, no extra
// agent arguments. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/preferences/desktop_preferences_store.hpp"
#include "corvane/persistence/records/preference_overrides.hpp"

namespace corvane::settings {

using persistence::AgentCliArgument;
using persistence::AnalyticsConsent;
using persistence::Language;
using persistence::Theme;
// The stored overrides and their revision; two are equal when every field is, revision
// included.
using UserOverrides = persistence::StoredPreferences;
using AgentArguments = std::map<std::string, std::vector<AgentCliArgument>>;

inline constexpr std::uint8_t k_default_concurrency = 5;
inline constexpr std::uint8_t k_min_concurrency = 1;
inline constexpr std::uint8_t k_max_concurrency = 5;

// "system", "light", "dark"; "system", "zh-CN", "en"; "undecided", "granted", "denied".
std::string_view theme_text(Theme theme);
std::string_view language_text(Language language);
std::string_view analytics_consent_text(AnalyticsConsent consent);

struct EffectivePreferences {
  std::uint64_t revision = 0;
  Theme theme = Theme::system;
  Language language = Language::system;
  bool show_tray = true;
  bool keep_running = true;
  bool hide_on_login = false;
  AnalyticsConsent analytics_consent = AnalyticsConsent::undecided;
  std::uint8_t source_scan_concurrency = k_default_concurrency;
  std::optional<std::string> default_invocation_agent_id;
  AgentArguments agent_invocation_arguments;
  std::uint8_t agent_invocation_concurrency = k_default_concurrency;

  friend bool operator==(const EffectivePreferences&, const EffectivePreferences&) = default;
};

EffectivePreferences effective_preferences_from_overrides(const UserOverrides& overrides);

}  // namespace corvane::settings
