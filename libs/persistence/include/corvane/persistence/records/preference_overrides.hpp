// PreferenceOverrides: the user's desktop settings that differ from the defaults, kept compact in
// `overrides_json` of `desktop_preferences`. Unlike the other stored records every absent field
// is left out on writing (an empty record is "{}"), and unknown keys are refused on reading, so a
// setting this version does not know is never dropped by a later save.
//
// "hiddenBuiltinSkillIds" is read as another name of "hiddenBuiltInSkillIds"; writing always uses
// the latter. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::persistence {

// One extra command-line argument of an agent invocation; "value" is written only when present.
struct AgentCliArgument {
  std::string flag;
  std::optional<std::string> value;

  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

struct PreferenceOverrides {
  std::set<std::string> hidden_built_in_skill_ids;
  std::set<std::string> seen_builtin_skill_ids;
  std::optional<Theme> theme;
  std::optional<Language> language;
  std::optional<bool> show_tray;
  std::optional<bool> keep_running;
  std::optional<bool> hide_on_login;
  std::optional<AnalyticsConsent> analytics_consent;
  std::optional<std::uint8_t> source_scan_concurrency;
  // Outer none: no override; inner none: overridden to no default agent.
  std::optional<std::optional<std::string>> default_invocation_agent_id;
  std::optional<std::map<std::string, std::vector<AgentCliArgument>>> agent_invocation_arguments;
  std::optional<std::uint8_t> agent_invocation_concurrency;

  // Absent and present values differ: an absent agent id is not a null one, and an absent
  // argument map is not an empty one.
  friend bool operator==(const PreferenceOverrides&, const PreferenceOverrides&) = default;
};

json::Status read_json(json::Reader& reader, AgentCliArgument& out);
json::Status write_json(std::string& out, const AgentCliArgument& argument);
json::Status read_json(json::Reader& reader, PreferenceOverrides& out);
json::Status write_json(std::string& out, const PreferenceOverrides& overrides);

}  // namespace corvane::persistence
