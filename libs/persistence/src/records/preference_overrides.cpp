/*
 * Converts preference overrides and agent command-line arguments to and from JSON. Both directions
 * of PreferenceOverrides take their key names by position from one array, which keeps the spelling
 * the same on each side. Reading refuses unknown keys but accepts a second spelling for the
 * hidden-skill list, and a failed read passes through a rewrite step that adds this spelling to an
 * unknown-key message. Writing leaves out what is not overridden, and the reader's defaults stand
 * in for the absent keys.
 */
#include "corvane/persistence/records/preference_overrides.hpp"

#include <array>
#include <string_view>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

constexpr std::string_view k_hidden = "hiddenBuiltInSkillIds";
// Differs from the main key only in the lower-case i of "Builtin". It is accepted on reading and
// not used on writing, so a record loaded under this spelling is stored under k_hidden the next
// time.
constexpr std::string_view k_hidden_alias = "hiddenBuiltinSkillIds";

// Positions matter here: read_json and write_json pick keys by index, so inserting a key in the
// middle shifts every later index in both. The order also shapes the message text that
// with_alias_in_expected compares against, so it should stay the order in which read_json declares
// its fields.
constexpr std::array<std::string_view, 12> k_pref_keys = {k_hidden,
                                                          "seenBuiltinSkillIds",
                                                          "theme",
                                                          "language",
                                                          "showTray",
                                                          "keepRunning",
                                                          "hideOnLogin",
                                                          "analyticsConsent",
                                                          "sourceScanConcurrency",
                                                          "defaultInvocationAgentId",
                                                          "agentInvocationArguments",
                                                          "agentInvocationConcurrency"};

// The keys an unknown-field error names: the accepted alias stands beside its main key.
constexpr std::array<std::string_view, 13> k_expected_keys = {k_hidden,
                                                              k_hidden_alias,
                                                              "seenBuiltinSkillIds",
                                                              "theme",
                                                              "language",
                                                              "showTray",
                                                              "keepRunning",
                                                              "hideOnLogin",
                                                              "analyticsConsent",
                                                              "sourceScanConcurrency",
                                                              "defaultInvocationAgentId",
                                                              "agentInvocationArguments",
                                                              "agentInvocationConcurrency"};

// The record reader names only main keys among the expected ones; the stored form's message
// also names the alias.
json::Error with_alias_in_expected(json::Error error) {
  // Fifteen characters, ending with the backtick that opens the key, so the key starts at offset
  // 15.
  constexpr std::string_view prefix = "unknown field `";
  if (!error.message.starts_with(prefix)) return error;
  // The message for an empty key is the prefix followed at once by the text that comes after any
  // key. It is kept in a named string because plain_tail is a view into it.
  const std::string plain = json::detail::unknown_field("", k_pref_keys).message;
  const std::string_view plain_tail = std::string_view(plain).substr(prefix.size());
  // A different tail means the error lists other expected keys, as one from a nested record would,
  // so it is passed on unchanged.
  if (!error.message.ends_with(plain_tail)) return error;
  // The key is what lies between prefix and tail. For the key foo and a tail of T characters the
  // message has 15 + 3 + T, so key_end is 18 and substr(15, 3) gives foo.
  const std::size_t key_end = error.message.size() - plain_tail.size();
  const std::string key = error.message.substr(prefix.size(), key_end - prefix.size());
  json::Error rewritten = json::detail::unknown_field(key, k_expected_keys);
  // The rebuilt error starts without the place of the offending key, so the position is carried
  // over from the reader's error.
  rewritten.line = error.line;
  rewritten.column = error.column;
  return rewritten;
}

// Null is the override to no default agent; a string names the agent.
json::Status read_default_agent(json::Reader& reader,
                                std::optional<std::optional<std::string>>& out) {
  if (CORVANE_TRY(reader.read_null())) {
    // The inner type is spelled out because assigning std::nullopt would clear the outer optional,
    // and that state means no override at all.
    out = std::optional<std::string>();
    return {};
  }
  std::string agent_id;
  CORVANE_TRY(json::read(reader, agent_id));
  out = std::optional<std::string>(std::move(agent_id));
  return {};
}

}  // namespace

json::Status read_json(json::Reader& reader, AgentCliArgument& out) {
  return json::RecordReader("AgentCliArgument")
      .required("flag", out.flag)
      .optional_defaulted("value", out.value)
      .read(reader);
}

// The value key is left out when the argument has none, so a bare flag is stored as an object with
// only its flag.
json::Status write_json(std::string& out, const AgentCliArgument& argument) {
  return json::ObjectWriter(out)
      .field("flag", argument.flag)
      .field_if_present("value", argument.value)
      .finish();
}

json::Status read_json(json::Reader& reader, PreferenceOverrides& out) {
  // The alias call comes straight after the hidden list's declaration because it belongs to that
  // field. The default agent needs its own read function, since a plain optional read could not
  // tell a null from an absent key.
  auto read = json::RecordReader("PreferenceOverrides", json::UnknownFields::reject)
                  .defaulted(k_pref_keys[0], out.hidden_built_in_skill_ids, {})
                  .alias(k_hidden_alias)
                  .defaulted(k_pref_keys[1], out.seen_builtin_skill_ids, {})
                  .optional_defaulted(k_pref_keys[2], out.theme)
                  .optional_defaulted(k_pref_keys[3], out.language)
                  .optional_defaulted(k_pref_keys[4], out.show_tray)
                  .optional_defaulted(k_pref_keys[5], out.keep_running)
                  .optional_defaulted(k_pref_keys[6], out.hide_on_login)
                  .optional_defaulted(k_pref_keys[7], out.analytics_consent)
                  .optional_defaulted(k_pref_keys[8], out.source_scan_concurrency)
                  .defaulted(k_pref_keys[9], out.default_invocation_agent_id,
                             std::optional<std::optional<std::string>>(), read_default_agent)
                  .optional_defaulted(k_pref_keys[10], out.agent_invocation_arguments)
                  .optional_defaulted(k_pref_keys[11], out.agent_invocation_concurrency)
                  .read(reader);
  // The result is tested by hand instead of through CORVANE_TRY because the error has to be
  // rewritten before it leaves this function.
  if (!read) return std::unexpected(with_alias_in_expected(std::move(read.error())));
  return {};
}

json::Status write_json(std::string& out, const PreferenceOverrides& overrides) {
  json::ObjectWriter writer(out);
  // An empty list and an absent key mean the same, as the reader defaults both lists to empty, so
  // nothing is lost by skipping it.
  if (!overrides.hidden_built_in_skill_ids.empty()) {
    writer.field(k_pref_keys[0], overrides.hidden_built_in_skill_ids);
  }
  if (!overrides.seen_builtin_skill_ids.empty()) {
    writer.field(k_pref_keys[1], overrides.seen_builtin_skill_ids);
  }
  // For the default agent, presence is that of the outer optional: no override drops the key,
  // while an override to no agent has to be kept so that it is not read back as no override.
  return writer.field_if_present(k_pref_keys[2], overrides.theme)
      .field_if_present(k_pref_keys[3], overrides.language)
      .field_if_present(k_pref_keys[4], overrides.show_tray)
      .field_if_present(k_pref_keys[5], overrides.keep_running)
      .field_if_present(k_pref_keys[6], overrides.hide_on_login)
      .field_if_present(k_pref_keys[7], overrides.analytics_consent)
      .field_if_present(k_pref_keys[8], overrides.source_scan_concurrency)
      .field_if_present(k_pref_keys[9], overrides.default_invocation_agent_id)
      .field_if_present(k_pref_keys[10], overrides.agent_invocation_arguments)
      .field_if_present(k_pref_keys[11], overrides.agent_invocation_concurrency)
      .finish();
}

}  // namespace corvane::persistence
