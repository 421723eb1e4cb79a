/*
 * Decodes one settings change from JSON, given either as an object with the keys setting and value
 * or as an array of name and value. Both forms first turn the name into an index and then let
 * change_of decode the content for that index. The order of alternatives in the Setting variant
 * ties the parts together: the name table, index_of and the switch all derive from it. Errors are
 * worded as for an adjacently tagged enum.
 */
#include "corvane/shell/wire/settings_requests.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/persistence/records/preference_overrides.hpp"
#include "corvane/persistence/records/stored_enums.hpp"
#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {
namespace {

namespace detail = json::detail;
using Change = settings::SettingsChange;
using Setting = decltype(Change::value);

constexpr std::string_view k_setting_key = "setting";
constexpr std::string_view k_value_key = "value";
constexpr std::string_view k_change_expected = "adjacently tagged enum SettingsChange";
constexpr std::string_view k_tag_or_content = "\"setting\" or \"value\"";

// Taken from the variant itself, so the name table grows along with it.
constexpr std::size_t k_setting_count = std::variant_size_v<Setting>;

// The position of a setting among the variants, which is also its place in `setting_names`.
template <typename T, std::size_t I = 0>
constexpr std::size_t index_of() {
  // Compares alternatives one by one at compile time: for the third alternative, positions 0 and 1
  // do not match and the result is 2. A type that is not in the variant runs past the last
  // alternative and fails to compile.
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Setting>, T>) {
    return I;
  } else {
    return index_of<T, I + 1>();
  }
}

// The texts come from the settings service's own naming of each variant.
template <std::size_t... I>
std::array<std::string_view, k_setting_count> names_of_settings(std::index_sequence<I...>) {
  // Creates an empty change for each alternative, in order, and asks for its name, so entry i
  // names alternative i. Each alternative must therefore be constructible without arguments. The
  // changes are temporaries, so setting_name has to return text that does not live inside them.
  return {settings::setting_name(Change{Setting(std::in_place_index<I>)})...};
}

template <typename E>
json::Result<E> stored_variant(const json::Value& value) {
  // The position of the matched name is cast to the enumerator, so stored_names must list the
  // names in enumerator order.
  return static_cast<E>(CORVANE_TRY(unit_variant_of(value, persistence::stored_names<E>())));
}

json::Result<bool> boolean(const json::Value& value) {
  if (!value.is_bool()) {
    return std::unexpected(detail::invalid_type(detail::describe_value(value), "a boolean"));
  }
  return value.as_bool();
}

json::Result<std::uint8_t> count(const json::Value& value) {
  // Going through a reader gives the number the range check of read_u8: 255 fits, 256 does not. No
  // narrower limit is applied here.
  json::Reader reader = json::Reader::from_value(value);
  return reader.read_u8();
}

json::Result<std::optional<std::string>> optional_agent_id(const json::Value& value) {
  // Null stands for no default agent. An empty text is different: it is kept as a value.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) {
    return std::unexpected(detail::invalid_type(detail::describe_value(value), "a string"));
  }
  return std::optional<std::string>(value.as_string());
}

json::Status read_agent_arguments(json::Reader& reader, Change::AgentInvocationArguments& out) {
  return json::RecordReader("variant SettingsChange::AgentInvocationArguments",
                            json::UnknownFields::reject)
      .required("agentId", out.agent_id)
      .required("arguments", out.arguments)
      .read(reader);
}

// The content of the setting at `index`.
json::Result<Change> change_of(std::size_t index, const json::Value& content) {
  // The labels are computed from the types, so reordering the variant moves them along without an
  // edit here. Each branch fixes what kind of content its setting accepts.
  switch (index) {
    case index_of<Change::Theme>():
      return Change{Change::Theme{CORVANE_TRY(stored_variant<settings::Theme>(content))}};
    case index_of<Change::Language>():
      return Change{Change::Language{CORVANE_TRY(stored_variant<settings::Language>(content))}};
    case index_of<Change::ShowTray>():
      return Change{Change::ShowTray{CORVANE_TRY(boolean(content))}};
    case index_of<Change::KeepRunning>():
      return Change{Change::KeepRunning{CORVANE_TRY(boolean(content))}};
    case index_of<Change::HideOnLogin>():
      return Change{Change::HideOnLogin{CORVANE_TRY(boolean(content))}};
    case index_of<Change::AnalyticsConsent>():
      return Change{Change::AnalyticsConsent{
          CORVANE_TRY(stored_variant<settings::AnalyticsConsent>(content))}};
    case index_of<Change::SourceScanConcurrency>():
      return Change{Change::SourceScanConcurrency{CORVANE_TRY(count(content))}};
    case index_of<Change::DefaultInvocationAgentId>():
      return Change{Change::DefaultInvocationAgentId{CORVANE_TRY(optional_agent_id(content))}};
    case index_of<Change::AgentInvocationArguments>(): {
      // Only the object form: the arguments change is never read from an array.
      if (!content.is_object()) {
        return std::unexpected(detail::invalid_type(
            detail::describe_value(content),
            detail::struct_expected("variant SettingsChange::AgentInvocationArguments")));
      }
      return Change{CORVANE_TRY(
          read_argument_value<Change::AgentInvocationArguments>(content, read_agent_arguments))};
    }
    case index_of<Change::AgentInvocationConcurrency>():
      return Change{Change::AgentInvocationConcurrency{CORVANE_TRY(count(content))}};
    default:
      // LoginEnabled is the one setting without a label of its own. A new alternative needs its
      // own case above, or its content would be read as this boolean.
      return Change{Change::LoginEnabled{CORVANE_TRY(boolean(content))}};
  }
}

json::Result<Change> change_from_object(const json::Object& object) {
  std::optional<std::size_t> setting;
  std::optional<Change> change;
  // Tracked apart from change, because a value met before any setting is skipped and leaves change
  // empty; a second value must still count as a duplicate.
  bool seen_value = false;
  for (const json::Member& member : object) {
    if (member.key == k_setting_key) {
      if (setting) return std::unexpected(detail::duplicate_field(k_setting_key));
      setting = CORVANE_TRY(unit_variant_of(member.value, setting_names()));
    } else if (member.key == k_value_key) {
      if (seen_value) return std::unexpected(detail::duplicate_field(k_value_key));
      seen_value = true;
      // `setting` sorts before `value`: without it here, it is missing, which the end reports
      // unless a stray key after `value` is met first.
      if (setting) change = CORVANE_TRY(change_of(*setting, member.value));
    } else {
      return std::unexpected(
          detail::invalid_value(detail::describe_string(member.key), k_tag_or_content));
    }
  }
  // Checked before the value: an object that holds only a value has seen_value set but no setting,
  // and it is the missing setting that gets reported.
  if (!setting) return std::unexpected(detail::missing_field(k_setting_key));
  if (change) return std::move(*change);
  // No value for the default agent means no default agent.
  if (*setting == index_of<Change::DefaultInvocationAgentId>())
    return Change{Change::DefaultInvocationAgentId{}};
  // Reached when a setting other than the default agent was named but no value followed.
  return std::unexpected(detail::missing_field(k_value_key));
}

json::Result<Change> change_from_array(const json::Array& array) {
  if (array.size() == 0) return std::unexpected(detail::invalid_length(0, k_change_expected));
  const json::Value& tag = array[0];
  if (!tag.is_string()) {
    return std::unexpected(detail::invalid_type(detail::describe_value(tag), "variant identifier"));
  }
  const std::size_t setting =
      CORVANE_TRY(json::variant_from_text(tag.as_string(), setting_names()));
  // Tested after the name, so a lone unknown name is reported as unknown and not as a wrong
  // length. The default agent gets no exception in this form: clearing it takes an explicit null
  // as second element.
  if (array.size() == 1) return std::unexpected(detail::invalid_length(1, k_change_expected));
  Change change = CORVANE_TRY(change_of(setting, array[1]));
  // Extra elements are looked at only after the value has been decoded, so an array with a bad
  // value and a third element reports the bad value.
  if (array.size() > 2) {
    return std::unexpected(detail::invalid_length(array.size(), "fewer elements in array"));
  }
  return change;
}

}  // namespace

std::span<const std::string_view> setting_names() {
  // Static because the returned span only points into the array, which has to stay valid after the
  // call.
  static const std::array<std::string_view, k_setting_count> names =
      names_of_settings(std::make_index_sequence<k_setting_count>());
  return names;
}

json::Result<settings::SettingsChange> settings_change_from_value(const json::Value& value) {
  // The JSON kind alone selects the form; a text, number, boolean or null matches neither and ends
  // in the type error.
  if (const json::Object* object = value.if_object()) return change_from_object(*object);
  if (const json::Array* array = value.if_array()) return change_from_array(*array);
  return std::unexpected(detail::invalid_type(detail::describe_value(value), k_change_expected));
}

}  // namespace corvane::shell::wire
