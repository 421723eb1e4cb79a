// The user's settings overrides as they are stored in the single row of desktop_preferences:
// only what the user changed, every member optional, unknown keys refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"

namespace corvane::persistence {

enum class Theme : std::uint8_t { system, light, dark };
enum class Language : std::uint8_t { system, zh_cn, en };
enum class AnalyticsConsent : std::uint8_t { undecided, granted, denied };

// One command-line argument passed to an agent: a flag and, for some, a value.
struct AgentCliArgument {
  std::string flag;
  std::optional<std::string> value;

  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

struct PreferenceOverrides {
  std::optional<std::set<std::string>> hidden_built_in_skill_ids;
  std::optional<std::set<std::string>> seen_builtin_skill_ids;
  std::optional<Theme> theme;
  std::optional<Language> language;
  std::optional<bool> show_tray;
  std::optional<bool> keep_running;
  std::optional<bool> hide_on_login;
  std::optional<AnalyticsConsent> analytics_consent;
  std::optional<std::uint8_t> source_scan_concurrency;
  std::optional<std::string> default_invocation_agent_id;
  std::optional<std::map<std::string, std::vector<AgentCliArgument>>> agent_invocation_arguments;
  std::optional<std::uint8_t> agent_invocation_concurrency;

  // Member by member: sets as sets, presence counted, argument lists element by element.
  friend bool operator==(const PreferenceOverrides&, const PreferenceOverrides&) = default;
};

json::Status read_json(json::Reader& reader, Theme& out);
json::Status read_json(json::Reader& reader, Language& out);
json::Status read_json(json::Reader& reader, AnalyticsConsent& out);
json::Status read_json(json::Reader& reader, AgentCliArgument& out);
json::Status read_json(json::Reader& reader, PreferenceOverrides& out);

json::Status write_json(std::string& out, Theme value);
json::Status write_json(std::string& out, Language value);
json::Status write_json(std::string& out, AnalyticsConsent value);
json::Status write_json(std::string& out, const AgentCliArgument& value);
json::Status write_json(std::string& out, const PreferenceOverrides& value);

// The stored text: the whole text must be one JSON object (nesting at most 128 levels), with
// only whitespace after it.
json::Result<PreferenceOverrides> read_preference_overrides(std::string_view text);

// Compact JSON with the absent members left out, so nothing overridden is "{}".
json::Result<std::string> serialize_preference_overrides(const PreferenceOverrides& overrides);

}  // namespace corvane::persistence
