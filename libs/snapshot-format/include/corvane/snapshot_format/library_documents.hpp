// The library documents of a snapshot: "repository.json" (RepositoryFormat), a skill's
// "object.json" (SkillObject) and "content-layout.json" (ContentLayout), a subagent's
// "object.json" (SubagentObject), and the records nested in them (OriginReference,
// PortableTranslation, SkillReference).
//
// Readers take a parsed value in the object form (exactly the record's keys; an unknown key, a
// missing required key or a value of another JSON type fails) or the array form (the field
// values in declaration order; a missing trailing field that has a default takes it). Sets are
// read element by element and equal elements collapse. Writers give the object form only, with
// absent optional members left out; the snapshot writer puts the keys in byte order.
// Plain values and pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::snapshot_format {

struct RepositoryFormat {
  std::uint32_t format_version = 1;

  static json::Result<RepositoryFormat> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const RepositoryFormat&, const RepositoryFormat&) = default;
};

// The only format version a snapshot is written in, and the only one read.
inline constexpr std::uint32_t k_snapshot_format_version = 1;

struct PortableTranslation {
  std::string text;
  std::string target_language;
  std::string source_hash;

  static json::Result<PortableTranslation> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const PortableTranslation&, const PortableTranslation&) = default;
};

// Ordered by source key, then kind, then relative path, each compared byte for byte.
struct OriginReference {
  std::string source_key;
  std::string kind;
  std::string relative_path;

  static json::Result<OriginReference> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend auto operator<=>(const OriginReference&, const OriginReference&) = default;
};

struct SkillObject {
  // In `normalize_name` form; its name key keys the skill and names its directory.
  std::string name;
  std::set<OriginReference> origins;
  std::optional<PortableTranslation> description_translation;

  static json::Result<SkillObject> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const SkillObject&, const SkillObject&) = default;
};

struct ContentLayout {
  // Directories of the skill's content that hold no file, relative to its "content/".
  std::set<std::string> empty_directories;

  static json::Result<ContentLayout> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const ContentLayout&, const ContentLayout&) = default;
};

// Ordered by kind, then name.
struct SkillReference {
  std::string kind;
  // The name key of the referenced skill.
  std::string name;

  static json::Result<SkillReference> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend auto operator<=>(const SkillReference&, const SkillReference&) = default;
};

struct SubagentObject {
  std::string name;
  std::string description;
  std::set<SkillReference> skills;

  static json::Result<SubagentObject> from_json_value(const json::Value& value);
  json::Value to_json_value() const;
  friend bool operator==(const SubagentObject&, const SubagentObject&) = default;
};

// Readers at a reader's position, for records that nest these.
json::Status read_json(json::Reader& reader, RepositoryFormat& out);
json::Status read_json(json::Reader& reader, PortableTranslation& out);
json::Status read_json(json::Reader& reader, OriginReference& out);
json::Status read_json(json::Reader& reader, SkillObject& out);
json::Status read_json(json::Reader& reader, ContentLayout& out);
json::Status read_json(json::Reader& reader, SkillReference& out);
json::Status read_json(json::Reader& reader, SubagentObject& out);

}  // namespace corvane::snapshot_format
