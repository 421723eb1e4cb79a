/*
 * Translates preference overrides and their enums to and from JSON. One name table per enum serves
 * both directions, so the names written are the names accepted on reading. The record is sparse: a
 * field without a value is left out when writing and may be missing when reading, which keeps a
 * preference that is not set apart from one set to its usual value.
 */
#include "corvane/persistence/preferences/preference_overrides.hpp"

#include <array>
#include <span>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::persistence {
namespace {

// The strings are the stored form. After a string is changed, records saved with the old one hold
// a name that is no longer in the table; the C++ enumerator can be renamed without that effect.
constexpr std::array<json::EnumName<Theme>, 3> theme_names{{
    {"system", Theme::system},
    {"light", Theme::light},
    {"dark", Theme::dark},
}};
constexpr std::array<json::EnumName<Language>, 3> language_names{{
    {"system", Language::system},
    {"zh-CN", Language::zh_cn},
    {"en", Language::en},
}};
constexpr std::array<json::EnumName<AnalyticsConsent>, 3> consent_names{{
    {"undecided", AnalyticsConsent::undecided},
    {"granted", AnalyticsConsent::granted},
    {"denied", AnalyticsConsent::denied},
}};

// The value passed in needs an entry in its table, so a new enumerator has to be added there as
// well.
template <typename E, std::size_t N>
json::Status write_enum(std::string& out, E value, const std::array<json::EnumName<E>, N>& table) {
  json::write_string(out, json::enum_name(value, std::span<const json::EnumName<E>>(table)));
  return {};
}

}  // namespace

json::Status read_json(json::Reader& reader, Theme& out) {
  return json::read_enum(reader, out, std::span<const json::EnumName<Theme>>(theme_names));
}
json::Status read_json(json::Reader& reader, Language& out) {
  return json::read_enum(reader, out, std::span<const json::EnumName<Language>>(language_names));
}
json::Status read_json(json::Reader& reader, AnalyticsConsent& out) {
  return json::read_enum(reader, out,
                         std::span<const json::EnumName<AnalyticsConsent>>(consent_names));
}

// An argument without "flag" is refused, while "value" may be missing, as for a bare switch.
json::Status read_json(json::Reader& reader, AgentCliArgument& out) {
  return json::RecordReader("AgentCliArgument")
      .required("flag", out.flag)
      .optional_defaulted("value", out.value)
      .read(reader);
}

// Unknown keys are rejected, so one key outside this list fails the whole record, and the
// preferences store then reports read_failed. A new preference needs a line here as well as in
// write_json. The alias belongs to the field named just before it and lets "hiddenBuiltinSkillIds"
// fill the same member, so it must stay right behind that field.
json::Status read_json(json::Reader& reader, PreferenceOverrides& out) {
  return json::RecordReader("PreferenceOverrides", json::UnknownFields::reject)
      .optional_defaulted("hiddenBuiltInSkillIds", out.hidden_built_in_skill_ids)
      .alias("hiddenBuiltinSkillIds")
      .optional_defaulted("seenBuiltinSkillIds", out.seen_builtin_skill_ids)
      .optional_defaulted("theme", out.theme)
      .optional_defaulted("language", out.language)
      .optional_defaulted("showTray", out.show_tray)
      .optional_defaulted("keepRunning", out.keep_running)
      .optional_defaulted("hideOnLogin", out.hide_on_login)
      .optional_defaulted("analyticsConsent", out.analytics_consent)
      .optional_defaulted("sourceScanConcurrency", out.source_scan_concurrency)
      .optional_defaulted("defaultInvocationAgentId", out.default_invocation_agent_id)
      .optional_defaulted("agentInvocationArguments", out.agent_invocation_arguments)
      .optional_defaulted("agentInvocationConcurrency", out.agent_invocation_concurrency)
      .read(reader);
}

json::Status write_json(std::string& out, Theme value) {
  return write_enum(out, value, theme_names);
}
json::Status write_json(std::string& out, Language value) {
  return write_enum(out, value, language_names);
}
json::Status write_json(std::string& out, AnalyticsConsent value) {
  return write_enum(out, value, consent_names);
}

// With flag "--level" and value "2" this gives {"flag":"--level","value":"2"}; without a value it
// gives {"flag":"--level"}.
json::Status write_json(std::string& out, const AgentCliArgument& value) {
  return json::ObjectWriter(out)
      .field("flag", value.flag)
      .field_if_present("value", value.value)
      .finish();
}

// A record read through the alias is written back as "hiddenBuiltInSkillIds", so a save moves it
// to the main spelling. With no preference set the result is an object without keys. Each key used
// here must be known to the reader, which would otherwise refuse the record on the next load.
json::Status write_json(std::string& out, const PreferenceOverrides& value) {
  return json::ObjectWriter(out)
      .field_if_present("hiddenBuiltInSkillIds", value.hidden_built_in_skill_ids)
      .field_if_present("seenBuiltinSkillIds", value.seen_builtin_skill_ids)
      .field_if_present("theme", value.theme)
      .field_if_present("language", value.language)
      .field_if_present("showTray", value.show_tray)
      .field_if_present("keepRunning", value.keep_running)
      .field_if_present("hideOnLogin", value.hide_on_login)
      .field_if_present("analyticsConsent", value.analytics_consent)
      .field_if_present("sourceScanConcurrency", value.source_scan_concurrency)
      .field_if_present("defaultInvocationAgentId", value.default_invocation_agent_id)
      .field_if_present("agentInvocationArguments", value.agent_invocation_arguments)
      .field_if_present("agentInvocationConcurrency", value.agent_invocation_concurrency)
      .finish();
}

json::Result<PreferenceOverrides> read_preference_overrides(std::string_view text) {
  return json::read_stored_record<PreferenceOverrides>(text);
}

json::Result<std::string> serialize_preference_overrides(const PreferenceOverrides& overrides) {
  return json::to_record_text(overrides);
}

}  // namespace corvane::persistence
