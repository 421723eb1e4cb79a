/*
 * Converts preferences, invocations, candidates, skill intents, locators and source objects
 * between json::Value and C++ records. A read starts at a from_json_value style function and ends
 * in a reader that declares its members to RecordReader, or to a tagged read for locators; the
 * first failure is passed up through CORVANE_TRY. Writing goes the other way and pushes members
 * into a json::Object, leaving out optional members that are not set. The name tables at the top
 * serve both directions, so a name that is written can be read back.
 */
#include "corvane/snapshot_format/source_documents.hpp"

#include <array>
#include <type_traits>
#include <variant>

#include "corvane/json/describe.hpp"
#include "corvane/json/record.hpp"
#include "corvane/snapshot_format/snapshot_json.hpp"
#include "document_reading.hpp"

namespace corvane::snapshot_format {
namespace {

using detail::record_from_value;

// Used by both theme_text and the Theme reader, so each spelling is held once. The match is exact:
// "dark" is read, "Dark" is refused. A new enumerator needs a row here and a larger array size.
constexpr std::array<json::EnumName<Theme>, 3> k_themes = {{
    {"system", Theme::system},
    {"light", Theme::light},
    {"dark", Theme::dark},
}};
constexpr std::array<json::EnumName<Language>, 3> k_languages = {{
    {"system", Language::system},
    {"zh-CN", Language::zh_cn},
    {"en", Language::en},
}};
constexpr std::array<json::EnumName<CandidateDisposition>, 3> k_dispositions = {{
    {"pending", CandidateDisposition::pending},
    {"managed", CandidateDisposition::managed},
    {"ignored", CandidateDisposition::ignored},
}};

// The position in this array is the variant number: read_locator_fields switches on it and
// portable_locator_to_json_value writes the names by index. "remote" sits at 2 and is read by case
// 2, so reordering the names means changing both functions.
constexpr std::array<std::string_view, 4> k_locator_types = {"homeRelative", "originalAbsolute",
                                                             "remote", "providerResource"};
// The writer spells this member name out as a literal, so the two must change together.
constexpr std::string_view k_locator_tag = "type";

// A carried setting: absent (or an ended array) is none, null is the wrong type.
template <typename T>
json::Status read_present(json::Reader& reader, std::optional<T>& out) {
  // Reading into a plain T instead of an optional is what makes null an error. The result is
  // stored only after the read succeeds, so a failed read leaves out as it was.
  T value{};
  CORVANE_TRY(json::read(reader, value));
  out = std::move(value);
  return {};
}

// Null is "carried, with no default agent"; a text names the agent.
json::Status read_default_agent(json::Reader& reader,
                                std::optional<std::optional<std::string>>& out) {
  // Null has to be tried first, because the text read below is for a present name only.
  if (CORVANE_TRY(reader.read_null())) {
    // Assigning an empty inner optional fills the outer one: the setting is carried and its
    // content is empty. Assigning std::nullopt here would clear the outer optional and make null
    // look the same as an absent member.
    out = std::optional<std::string>();
    return {};
  }
  std::string agent_id;
  CORVANE_TRY(json::read(reader, agent_id));
  out = std::optional<std::string>(std::move(agent_id));
  return {};
}

// Takes a configuration of whatever content, provided its top level is a map. An array such as []
// is parsed in full and then refused with a type error.
json::Status read_configuration(json::Reader& reader, json::Object& out) {
  json::Value value = CORVANE_TRY(reader.read_value(json::ValueOptions::strict()));
  json::Object* object = value.if_object();
  if (object == nullptr) {
    return std::unexpected(
        json::detail::invalid_type(json::detail::describe_value(value), "a map"));
  }
  // The object is moved out of the local value, which is not used again.
  out = std::move(*object);
  return {};
}

// Reads the members that belong to one kind of locator; the tag has already been taken out,
// otherwise the reject rule would refuse it as unknown. Each case fills a local record and stores
// it in out only when the whole record was read.
json::Status read_locator_fields(json::Reader& fields, std::size_t variant, PortableLocator& out) {
  switch (variant) {
    case 0: {
      PortableLocator::HomeRelative home;
      CORVANE_TRY(json::RecordReader("HomeRelative", json::UnknownFields::reject)
                      .required("path", home.path)
                      .read(fields));
      out.value = std::move(home);
      return {};
    }
    case 1: {
      PortableLocator::OriginalAbsolute original;
      // Platform is declared before path, and the array form depends on that:
      // ["originalAbsolute","windows","C:\\x"] gives platform "windows" and path "C:\\x".
      CORVANE_TRY(json::RecordReader("OriginalAbsolute", json::UnknownFields::reject)
                      .required("platform", original.platform)
                      .required("path", original.path)
                      .read(fields));
      out.value = std::move(original);
      return {};
    }
    case 2: {
      PortableLocator::Remote remote;
      CORVANE_TRY(json::RecordReader("Remote", json::UnknownFields::reject)
                      .required("address", remote.address)
                      .read(fields));
      out.value = std::move(remote);
      return {};
    }
    // Stands for index 3, "providerResource". Being the default, it would also take the index of a
    // name appended to k_locator_types until that name gets its own case.
    default: {
      PortableLocator::ProviderResource resource;
      CORVANE_TRY(json::RecordReader("ProviderResource", json::UnknownFields::reject)
                      .required("key", resource.key)
                      .read(fields));
      out.value = std::move(resource);
      return {};
    }
  }
}

}  // namespace

std::string_view theme_text(Theme theme) { return json::enum_name<Theme>(theme, k_themes); }
std::string_view language_text(Language language) {
  return json::enum_name<Language>(language, k_languages);
}
std::string_view candidate_disposition_text(CandidateDisposition disposition) {
  return json::enum_name<CandidateDisposition>(disposition, k_dispositions);
}

// Besides the plain name, read_enum takes a map with the name as its one key and null as its
// value, so {"light":null} reads as light.
json::Status read_json(json::Reader& reader, Theme& out) {
  return json::read_enum<Theme>(reader, out, k_themes);
}
json::Status read_json(json::Reader& reader, Language& out) {
  return json::read_enum<Language>(reader, out, k_languages);
}
json::Status read_json(json::Reader& reader, CandidateDisposition& out) {
  return json::read_enum<CandidateDisposition>(reader, out, k_dispositions);
}

// Every member has a default, so {} and [] are both complete documents. The order of the calls is
// also the order of the array form: [true,"system"] sets agentArgumentsConfigured and theme and
// leaves the rest unset. The custom readers keep a null apart from an absent member.
json::Status read_json(json::Reader& reader, PortablePreferences& out) {
  return json::RecordReader("PortablePreferences", json::UnknownFields::reject)
      .defaulted("agentArgumentsConfigured", out.agent_arguments_configured, false)
      .defaulted("theme", out.theme, {}, read_present<Theme>)
      .defaulted("language", out.language, {}, read_present<Language>)
      .defaulted("sourceScanConcurrency", out.source_scan_concurrency, {},
                 read_present<std::uint8_t>)
      .defaulted("agentInvocationConcurrency", out.agent_invocation_concurrency, {},
                 read_present<std::uint8_t>)
      .defaulted("defaultInvocationAgentId", out.default_invocation_agent_id, {},
                 read_default_agent)
      .read(reader);
}

// The one record that tolerates members it does not know: arguments written by a newer
// version keep working here, and writing them again drops what is unknown.
json::Status read_json(json::Reader& reader, AgentCliArgument& out) {
  // Skipping covers named members only. In the array form ["-a"] is accepted, but a third element
  // as in ["-a","v","w"] is still refused.
  return json::RecordReader("AgentCliArgument", json::UnknownFields::skip)
      .required("flag", out.flag)
      .optional_defaulted("value", out.value)
      .read(reader);
}

json::Status read_json(json::Reader& reader, Invocation& out) {
  return json::RecordReader("Invocation", json::UnknownFields::reject)
      .required("arguments", out.arguments)
      .read(reader);
}

// Description sits between two required members, so the array form must hold its place with null:
// ["skill","n",null,"p","managed"]. The two translations come last and can simply be left off.
json::Status read_json(json::Reader& reader, CandidateObject& out) {
  return json::RecordReader("CandidateObject", json::UnknownFields::reject)
      .required("kind", out.kind)
      .required("name", out.name)
      .optional("description", out.description)
      .required("relativePath", out.relative_path)
      .required("decision", out.decision)
      .optional_defaulted("draftTranslation", out.draft_translation)
      .optional_defaulted("confirmedTranslation", out.confirmed_translation)
      .read(reader);
}

// The tag may stand anywhere in a map but comes first in an array. Its index in k_locator_types is
// handed to the callback, which fills out through the captured reference.
json::Status read_portable_locator(json::Reader& reader, PortableLocator& out) {
  CORVANE_TRY(json::read_internally_tagged(reader, "PortableLocator", k_locator_tag,
                                           k_locator_types,
                                           [&out](json::Reader& fields, std::size_t variant) {
                                             return read_locator_fields(fields, variant, out);
                                           }));
  return {};
}

// Locator and configuration are given their own readers here, as neither has a read_json overload
// in this file. No member has a default, so a shorter array is refused.
json::Status read_source_object(json::Reader& reader, SourceObject& out) {
  return json::RecordReader("SourceObject", json::UnknownFields::reject)
      .required("providerId", out.provider_id)
      .required("name", out.name)
      .required("configurationVersion", out.configuration_version)
      .required("locator", out.locator, read_portable_locator)
      .required("configuration", out.configuration, read_configuration)
      .read(reader);
}

json::Result<PortablePreferences> PortablePreferences::from_json_value(const json::Value& value) {
  return record_from_value<PortablePreferences>(value);
}
json::Result<AgentCliArgument> AgentCliArgument::from_json_value(const json::Value& value) {
  return record_from_value<AgentCliArgument>(value);
}
json::Result<Invocation> Invocation::from_json_value(const json::Value& value) {
  return record_from_value<Invocation>(value);
}
json::Result<CandidateObject> CandidateObject::from_json_value(const json::Value& value) {
  return record_from_value<CandidateObject>(value);
}

// Intents are a map from key to boolean and not a record, so there is no array form and no fixed
// set of names.
json::Result<SkillIntents> skill_intents_from_json_value(const json::Value& value) {
  return json::read_from_value<SkillIntents>(value);
}

json::Result<PortableLocator> portable_locator_from_json_value(const json::Value& value) {
  json::Reader reader = json::Reader::from_value(value);
  PortableLocator out;
  CORVANE_TRY(read_portable_locator(reader, out));
  return out;
}

json::Result<SourceObject> source_object_from_json_value(const json::Value& value) {
  json::Reader reader = json::Reader::from_value(value);
  SourceObject out;
  CORVANE_TRY(read_source_object(reader, out));
  return out;
}

// The agentArgumentsConfigured flag is written even when false, so {} comes back as
// {"agentArgumentsConfigured":false}. The other settings appear only when set, since the reader
// would refuse a null for theme, language or the two counts.
json::Value PortablePreferences::to_json_value() const {
  json::Object object;
  object.push_back("agentArgumentsConfigured", json::Value(agent_arguments_configured));
  if (theme) object.push_back("theme", json::Value(theme_text(*theme)));
  if (language) object.push_back("language", json::Value(language_text(*language)));
  if (source_scan_concurrency) {
    // Widened from std::uint8_t, a character type on common platforms, so that the count is stored
    // as a number.
    object.push_back("sourceScanConcurrency", json::Value(unsigned{*source_scan_concurrency}));
  }
  if (agent_invocation_concurrency) {
    object.push_back("agentInvocationConcurrency",
                     json::Value(unsigned{*agent_invocation_concurrency}));
  }
  // The outer optional decides whether the member is written, the inner one whether it is a text
  // or null. Writing null for an unset outer optional would turn "not carried" into "no default
  // agent" on the next read.
  if (default_invocation_agent_id) {
    object.push_back("defaultInvocationAgentId", *default_invocation_agent_id
                                                     ? json::Value(**default_invocation_agent_id)
                                                     : json::Value(nullptr));
  }
  return json::Value(std::move(object));
}

json::Value AgentCliArgument::to_json_value() const {
  json::Object object;
  object.push_back("flag", json::Value(flag));
  // An argument read with a null value has none afterwards, so {"flag":"-a","value":null} is
  // written as {"flag":"-a"}.
  if (value) object.push_back("value", json::Value(*value));
  return json::Value(std::move(object));
}

// Arguments keep their order and their repeats, so the same flag given twice is written twice.
json::Value Invocation::to_json_value() const {
  json::Array array;
  array.reserve(arguments.size());
  for (const AgentCliArgument& argument : arguments) array.push_back(argument.to_json_value());
  json::Object object;
  object.push_back("arguments", json::Value(std::move(array)));
  return json::Value(std::move(object));
}

json::Value skill_intents_to_json_value(const SkillIntents& intents) {
  json::Object object;
  object.reserve(intents.size());
  for (const auto& [key, wanted] : intents) object.push_back(key, json::Value(wanted));
  return json::Value(std::move(object));
}

// Unset optional members are left out and never written as null. The decision is written as its
// plain name even if it was read from the map form.
json::Value CandidateObject::to_json_value() const {
  json::Object object;
  if (confirmed_translation) {
    object.push_back("confirmedTranslation", confirmed_translation->to_json_value());
  }
  object.push_back("decision", json::Value(candidate_disposition_text(decision)));
  if (description) object.push_back("description", json::Value(*description));
  if (draft_translation) object.push_back("draftTranslation", draft_translation->to_json_value());
  object.push_back("kind", json::Value(kind));
  object.push_back("name", json::Value(name));
  object.push_back("relativePath", json::Value(relative_path));
  return json::Value(std::move(object));
}

json::Value portable_locator_to_json_value(const PortableLocator& locator) {
  json::Object object;
  std::visit(
      [&object](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        // The branches must be chosen at compile time: the lambda is instantiated for each
        // alternative, and variant.path would not compile for Remote, which has an address
        // instead.
        if constexpr (std::is_same_v<V, PortableLocator::HomeRelative>) {
          object.push_back("path", json::Value(variant.path));
          object.push_back("type", json::Value(k_locator_types[0]));
        } else if constexpr (std::is_same_v<V, PortableLocator::OriginalAbsolute>) {
          object.push_back("path", json::Value(variant.path));
          object.push_back("platform", json::Value(variant.platform));
          object.push_back("type", json::Value(k_locator_types[1]));
        } else if constexpr (std::is_same_v<V, PortableLocator::Remote>) {
          object.push_back("address", json::Value(variant.address));
          object.push_back("type", json::Value(k_locator_types[2]));
        } else {
          // Reached by whichever alternative is not named above, at present ProviderResource. A
          // new alternative needs its own branch before this one, or it would be written under
          // this tag.
          object.push_back("key", json::Value(variant.key));
          object.push_back("type", json::Value(k_locator_types[3]));
        }
      },
      locator.value);
  return json::Value(std::move(object));
}

json::Value source_object_to_json_value(const SourceObject& source) {
  json::Object object;
  object.push_back("configuration", json::Value(source.configuration));
  object.push_back("configurationVersion", json::Value(source.configuration_version));
  object.push_back("locator", portable_locator_to_json_value(source.locator));
  object.push_back("name", json::Value(source.name));
  object.push_back("providerId", json::Value(source.provider_id));
  return json::Value(std::move(object));
}

// The order of the pushes above does not fix the text, because the writer sorts members at every
// depth. Its result is returned as it is, so a write failure reaches the caller.
FormatResult<std::string> encode_source_object(const SourceObject& source) {
  return write_snapshot_json(source_object_to_json_value(source));
}

}  // namespace corvane::snapshot_format
