// The source, candidate and settings documents of a snapshot: a source's "source.json"
// (SourceObject with its PortableLocator), a candidate's "<candidate key>.json"
// (CandidateObject), "settings/preferences.json" (PortablePreferences), and per agent
// "invocation.json" (Invocation of AgentCliArgument) and "skill-intents.json" (SkillIntents).
//
// Readers take a parsed value in the object form or the array form (field values in declaration
// order); unknown keys fail, except inside an AgentCliArgument, where they are skipped with their
// values. Enumerations read their exact text or a one-member object {"text": null}. A locator's
// "type" may stand anywhere among its members (or first in the array form). Writers give the
// object form only and leave absent optional members out; the one null they write is a
// "defaultInvocationAgentId" carried with no default agent.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/snapshot_format/library_documents.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::snapshot_format {

using content_contracts::PortableLocator;
using content_contracts::SourceObject;

enum class Theme : std::uint8_t { system, light, dark };
enum class Language : std::uint8_t { system, zh_cn, en };
enum class CandidateDisposition : std::uint8_t { pending, managed, ignored };

std::string_view theme_text(Theme theme);
std::string_view language_text(Language language);
std::string_view candidate_disposition_text(CandidateDisposition disposition);

struct PortablePreferences {
  bool agent_arguments_configured = false;
  std::optional<Theme> theme;
  std::optional<Language> language;
  std::optional<std::uint8_t> source_scan_concurrency;
  std::optional<std::uint8_t> agent_invocation_concurrency;
  // Outer none: not carried; inner none: carried as "no default agent" (written as null).
  std::optional<std::optional<std::string>> default_invocation_agent_id;

  static json::Result<PortablePreferences> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const PortablePreferences&, const PortablePreferences&) = default;
};

struct AgentCliArgument {
  std::string flag;
  std::optional<std::string> value;

  static json::Result<AgentCliArgument> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

struct Invocation {
  std::vector<AgentCliArgument> arguments;

  static json::Result<Invocation> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

// Skill name key to wanted (true) or explicitly not wanted (false) on one agent.
using SkillIntents = std::map<std::string, bool>;

json::Result<SkillIntents> skill_intents_from_json_value(const json::Value& value);
json::Value skill_intents_to_json_value(const SkillIntents& intents);

struct CandidateObject {
  std::string kind;
  std::string name;
  std::optional<std::string> description;
  std::string relative_path;
  CandidateDisposition decision = CandidateDisposition::pending;
  std::optional<PortableTranslation> draft_translation;
  std::optional<PortableTranslation> confirmed_translation;

  static json::Result<CandidateObject> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const CandidateObject&, const CandidateObject&) = default;
};

json::Result<PortableLocator> portable_locator_from_json_value(const json::Value& value);
json::Value portable_locator_to_json_value(const PortableLocator& locator);

json::Result<SourceObject> source_object_from_json_value(const json::Value& value);
// Members "providerId", "name", "configurationVersion", "locator", "configuration".
json::Value source_object_to_json_value(const SourceObject& source);
// The stored text of a source document, as the snapshot writes it ("invalid_json",
// "metadata_too_large").
FormatResult<std::string> encode_source_object(const SourceObject& source);

// Readers at a reader's position, for records that nest these.
json::Status read_json(json::Reader& reader, Theme& out);
json::Status read_json(json::Reader& reader, Language& out);
json::Status read_json(json::Reader& reader, CandidateDisposition& out);
json::Status read_json(json::Reader& reader, PortablePreferences& out);
json::Status read_json(json::Reader& reader, AgentCliArgument& out);
json::Status read_json(json::Reader& reader, Invocation& out);
json::Status read_json(json::Reader& reader, CandidateObject& out);
json::Status read_portable_locator(json::Reader& reader, PortableLocator& out);
json::Status read_source_object(json::Reader& reader, SourceObject& out);

}  // namespace corvane::snapshot_format
