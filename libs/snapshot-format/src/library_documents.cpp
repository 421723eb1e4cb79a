/*
 * Converts the library's records between parsed JSON values and their structs. Each
 * from_json_value goes through one shared helper that finds the read_json overload for its type,
 * and records with sets read their elements through read_set. Writing runs the other way, with
 * each to_json_value calling those of the records it holds. The writers push keys in ascending
 * byte order, the order of the canonical text, while the readers list them in a different order in
 * several records.
 */
#include "corvane/snapshot_format/library_documents.hpp"

#include "corvane/json/record.hpp"
#include "document_reading.hpp"

namespace corvane::snapshot_format {

using detail::read_set;
using detail::record_from_value;
using detail::set_to_json_value;

json::Status read_json(json::Reader& reader, RepositoryFormat& out) {
  // Only the shape is judged here: a version other than 1 still reads if it fits the field.
  // Unknown members are refused, here and in the readers below, because the writers emit only the
  // members they know and a rewrite would lose the rest.
  return json::RecordReader("RepositoryFormat", json::UnknownFields::reject)
      .required("formatVersion", out.format_version)
      .read(reader);
}

json::Status read_json(json::Reader& reader, PortableTranslation& out) {
  return json::RecordReader("PortableTranslation", json::UnknownFields::reject)
      .required("text", out.text)
      .required("targetLanguage", out.target_language)
      .required("sourceHash", out.source_hash)
      .read(reader);
}

json::Status read_json(json::Reader& reader, OriginReference& out) {
  return json::RecordReader("OriginReference", json::UnknownFields::reject)
      .required("sourceKey", out.source_key)
      .required("kind", out.kind)
      .required("relativePath", out.relative_path)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SkillObject& out) {
  // A document without "origins" reads as an empty set, and equal origins collapse into one, so a
  // repeated entry does not raise the count that validation sees.
  return json::RecordReader("SkillObject", json::UnknownFields::reject)
      .required("name", out.name)
      .defaulted("origins", out.origins, {}, read_set<OriginReference>)
      .optional_defaulted("descriptionTranslation", out.description_translation)
      .read(reader);
}

json::Status read_json(json::Reader& reader, ContentLayout& out) {
  // Unlike a skill's origins, this list has no default: a skill without empty directories must
  // still carry an empty array.
  return json::RecordReader("ContentLayout", json::UnknownFields::reject)
      .required("emptyDirectories", out.empty_directories)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SkillReference& out) {
  return json::RecordReader("SkillReference", json::UnknownFields::reject)
      .required("kind", out.kind)
      .required("name", out.name)
      .read(reader);
}

json::Status read_json(json::Reader& reader, SubagentObject& out) {
  // A missing description fails here as a reading error, while an empty one is still a string and
  // is left to validation. The prompt is not a member because it is stored in its own file.
  return json::RecordReader("SubagentObject", json::UnknownFields::reject)
      .required("name", out.name)
      .required("description", out.description)
      .defaulted("skills", out.skills, {}, read_set<SkillReference>)
      .read(reader);
}

json::Result<RepositoryFormat> RepositoryFormat::from_json_value(const json::Value& value) {
  return record_from_value<RepositoryFormat>(value);
}
json::Result<PortableTranslation> PortableTranslation::from_json_value(const json::Value& value) {
  return record_from_value<PortableTranslation>(value);
}
json::Result<OriginReference> OriginReference::from_json_value(const json::Value& value) {
  return record_from_value<OriginReference>(value);
}
json::Result<SkillObject> SkillObject::from_json_value(const json::Value& value) {
  return record_from_value<SkillObject>(value);
}
json::Result<ContentLayout> ContentLayout::from_json_value(const json::Value& value) {
  return record_from_value<ContentLayout>(value);
}
json::Result<SkillReference> SkillReference::from_json_value(const json::Value& value) {
  return record_from_value<SkillReference>(value);
}
json::Result<SubagentObject> SubagentObject::from_json_value(const json::Value& value) {
  return record_from_value<SubagentObject>(value);
}

json::Value RepositoryFormat::to_json_value() const {
  json::Object object;
  object.push_back("formatVersion", json::Value(format_version));
  return json::Value(std::move(object));
}

json::Value PortableTranslation::to_json_value() const {
  json::Object object;
  object.push_back("sourceHash", json::Value(source_hash));
  object.push_back("targetLanguage", json::Value(target_language));
  object.push_back("text", json::Value(text));
  return json::Value(std::move(object));
}

json::Value OriginReference::to_json_value() const {
  json::Object object;
  object.push_back("kind", json::Value(kind));
  object.push_back("relativePath", json::Value(relative_path));
  object.push_back("sourceKey", json::Value(source_key));
  return json::Value(std::move(object));
}

json::Value SkillObject::to_json_value() const {
  json::Object object;
  // An absent translation leaves the key out instead of writing null.
  if (description_translation) {
    object.push_back("descriptionTranslation", description_translation->to_json_value());
  }
  object.push_back("name", json::Value(name));
  // Written even when empty, so a document read without "origins" gains an empty array when
  // encoded again. The set is walked in its own order, so the text does not depend on the order in
  // which origins were added or read.
  object.push_back("origins", set_to_json_value(origins));
  return json::Value(std::move(object));
}

json::Value ContentLayout::to_json_value() const {
  json::Object object;
  // An empty set must still be written, since the reader requires this key.
  object.push_back("emptyDirectories", set_to_json_value(empty_directories));
  return json::Value(std::move(object));
}

json::Value SkillReference::to_json_value() const {
  json::Object object;
  object.push_back("kind", json::Value(kind));
  object.push_back("name", json::Value(name));
  return json::Value(std::move(object));
}

json::Value SubagentObject::to_json_value() const {
  json::Object object;
  object.push_back("description", json::Value(description));
  object.push_back("name", json::Value(name));
  // As with origins, a subagent without skills gets an empty array, so the missing and the empty
  // form encode to the same text.
  object.push_back("skills", set_to_json_value(skills));
  return json::Value(std::move(object));
}

}  // namespace corvane::snapshot_format
