/*
 * Finds a change's name by the variant's index, so the table must keep the order of the variant's
 * alternatives: `ShowTray` has index 2 and gives "showTray".
 */
#include "corvane/settings/preferences/settings_change.hpp"

#include <array>

namespace corvane::settings {

std::string_view setting_name(const SettingsChange& change) {
  static constexpr std::array<std::string_view, 11> names = {
      "theme",
      "language",
      "showTray",
      "keepRunning",
      "hideOnLogin",
      "analyticsConsent",
      "sourceScanConcurrency",
      "defaultInvocationAgentId",
      "agentInvocationArguments",
      "agentInvocationConcurrency",
      "loginEnabled",
  };
  return names[change.value.index()];
}

}  // namespace corvane::settings
