// SettingsChange: a change of exactly one setting, as the settings page sends it ("setting" and
// "value"). `loginEnabled` goes to the start-at-login facility only; every other setting is an
// override of the stored preferences.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/settings/preferences/effective_preferences.hpp"

namespace corvane::settings {

struct SettingsChange {
  struct Theme {
    settings::Theme value;
  };
  struct Language {
    settings::Language value;
  };
  struct ShowTray {
    bool value;
  };
  struct KeepRunning {
    bool value;
  };
  struct HideOnLogin {
    bool value;
  };
  struct AnalyticsConsent {
    settings::AnalyticsConsent value;
  };
  // 1 to 5.
  struct SourceScanConcurrency {
    std::uint8_t value;
  };
  // None sets "no default agent"; the id is not checked.
  struct DefaultInvocationAgentId {
    std::optional<std::string> value;
  };
  // A non-empty list replaces the agent's arguments, an empty one removes them. The agent id is
  // kept exactly as received and must not be only white space.
  struct AgentInvocationArguments {
    std::string agent_id;
    std::vector<AgentCliArgument> arguments;
  };
  // 1 to 5.
  struct AgentInvocationConcurrency {
    std::uint8_t value;
  };
  struct LoginEnabled {
    bool value;
  };

  std::variant<Theme, Language, ShowTray, KeepRunning, HideOnLogin, AnalyticsConsent,
               SourceScanConcurrency, DefaultInvocationAgentId, AgentInvocationArguments,
               AgentInvocationConcurrency, LoginEnabled>
      value;
};

// The setting's name as the page sends it: "theme", "language", "showTray", ...
std::string_view setting_name(const SettingsChange& change);

}  // namespace corvane::settings
