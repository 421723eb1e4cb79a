/*
 * Rebuilds the imported form of the preferences from the local overrides and brings the map of
 * agent settings in line with them, discarding what either output held before.
 */
#include "corvane/lifecycle/imports/portable_preferences.hpp"

namespace corvane::lifecycle {

void portable_preferences_from_overrides(const persistence::PreferenceOverrides& local,
                                         persistence::ImportedPreferences& preferences,
                                         std::map<std::string, SnapshotAgentSettings>& agents) {
  preferences = persistence::ImportedPreferences{};
  preferences.default_invocation_agent_id = local.default_invocation_agent_id;
  preferences.source_scan_concurrency = local.source_scan_concurrency;
  preferences.agent_invocation_concurrency = local.agent_invocation_concurrency;
  preferences.theme = local.theme;
  preferences.language = local.language;
  // A configured but empty argument map still counts as configured; only an absent one gives
  // false.
  preferences.agent_arguments_configured = local.agent_invocation_arguments.has_value();
  if (local.agent_invocation_arguments) {
    preferences.agent_invocation_arguments = *local.agent_invocation_arguments;
  }

  // Old arguments go first, so an agent that local does not name ends without any. Skill intents
  // stay, and they alone can keep an entry past the erase below.
  for (auto& [agent_id, settings] : agents) settings.invocation_arguments.reset();
  if (local.agent_invocation_arguments) {
    for (const auto& [agent_id, arguments] : *local.agent_invocation_arguments) {
      agents[agent_id].invocation_arguments = arguments;
    }
  }
  std::erase_if(agents, [](const auto& entry) {
    return !entry.second.invocation_arguments && entry.second.skill_intents.empty();
  });
}

}  // namespace corvane::lifecycle
