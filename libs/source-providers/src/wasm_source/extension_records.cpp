#include "corvane/source_providers/wasm_source/extension_records.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/write.hpp"

namespace corvane::source_providers {

json::Status read_json(json::Reader& reader, SourceAccessPlan& out) {
  return json::RecordReader("SourceAccessPlan", json::UnknownFields::reject)
      .required("backend", out.backend)
      .required("providerKey", out.provider_key)
      .required("name", out.name)
      .required("locator", out.locator)
      .optional("remote", out.remote)
      .optional("reference", out.reference)
      .optional("subpath", out.subpath)
      .optional("root", out.root)
      .required("providerState", out.provider_state)
      .required("metadata", out.metadata)
      .optional("configurationRestoredVersion", out.configuration_restored_version)
      .read(reader);
}

json::Status read_json(json::Reader& reader, NormalizedInput& out) {
  return json::RecordReader("NormalizedInput", json::UnknownFields::reject)
      .required("providerKey", out.provider_key)
      .required("canonicalInput", out.canonical_input)
      .read(reader);
}

json::Status read_json(json::Reader& reader, ReadPlan& out) {
  return json::RecordReader("ReadPlan", json::UnknownFields::reject)
      .required("backend", out.backend)
      .required("sourceId", out.source_id)
      .required("revision", out.revision)
      .required("locator", out.locator)
      .required("relativePath", out.relative_path)
      .required("contentPath", out.content_path)
      .read(reader);
}

namespace {

template <typename T>
std::expected<T, AnswerReadError> read_answer(std::string_view text) {
  auto record = json::read_stored_record<T>(text);
  if (!record) return std::unexpected(record.error().to_string());
  return std::move(*record);
}

constexpr std::string_view k_text_not_utf8 = "text is not valid UTF-8";

base::MessageResult<std::string> checked(std::string text) {
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string(k_text_not_utf8));
  return text;
}

void write_saved_source(std::string& out, const SavedSourceRecord& source) {
  // The writer's only failure is a path that is not UTF-8; none is written here.
  (void)json::ObjectWriter(out)
      .field("source_id", source.source_id)
      .field("provider_key", source.provider_key)
      .field("name", source.name)
      .field("locator", source.locator)
      .field("revision", source.revision)
      .field("provider_state", source.provider_state)
      .field("metadata", source.metadata)
      .finish();
}

}  // namespace

std::expected<NormalizedInput, AnswerReadError> deserialize_normalized_input(
    std::string_view text) {
  return read_answer<NormalizedInput>(text);
}

std::expected<ReadPlan, AnswerReadError> deserialize_read_plan(std::string_view text) {
  return read_answer<ReadPlan>(text);
}

std::expected<SourceAccessPlan, AnswerReadError> deserialize_access_plan_answer(
    std::string_view text) {
  return read_answer<SourceAccessPlan>(text);
}

std::expected<std::vector<SourceAccessPlan>, AnswerReadError> deserialize_access_plan_list_answer(
    std::string_view text) {
  return read_answer<std::vector<SourceAccessPlan>>(text);
}

base::MessageResult<std::string> serialize_source_input(const SourceInput& input) {
  std::string out;
  json::ObjectWriter writer(out);
  for (const auto& [key, value] : input) writer.field(key, value);
  (void)writer.finish();
  return checked(std::move(out));
}

base::MessageResult<std::string> serialize_saved_source_for_extension(
    const SavedSourceRecord& source) {
  std::string out;
  write_saved_source(out, source);
  return checked(std::move(out));
}

base::MessageResult<std::string> serialize_candidate_for_extension(
    const CandidateReference& candidate) {
  std::string out;
  json::ObjectWriter writer(out);
  write_saved_source(writer.key("source"), candidate.source);
  (void)writer.field("item_id", candidate.item_id)
      .field("name", candidate.name)
      .field("kind", std::string_view("skill"))
      .field("relative_path", candidate.relative_path)
      .field("expected_content_hash", candidate.expected_content_hash)
      .field("read_token", candidate.read_token)
      .finish();
  return checked(std::move(out));
}

std::string serialize_discovery_scope(const DiscoveryScope& scope) {
  std::string out;
  if (const auto* directory = std::get_if<DiscoveryScope::Directory>(&scope.value)) {
    out.append("{\"directory\":{\"path\":");
    json::write_string(out, directory->path);
    out.append("}}");
  } else {
    json::write_string(out, "all");
  }
  return out;
}

}  // namespace corvane::source_providers
