/*
 * Renders the import preview and the prepared source configurations as JSON and derives the
 * confirmation digest from them. Each record builds its own object;
 * import_confirmation_to_json_value joins them into one value, which is encoded canonically and
 * then hashed behind a label. Member names and enum texts are therefore part of the hashed bytes,
 * and renaming one changes the digest of an otherwise equal preview.
 */
#include "corvane/membership_sync/preview/import_preview.hpp"

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/json/document.hpp"

namespace corvane::membership_sync {
namespace {

// An absent text becomes null and is not left out, so the member is still written and stays
// distinct from an empty string.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Keeps the order of the records, which therefore counts in the encoded document.
template <typename Record>
json::Value list_value(const std::vector<Record>& records) {
  json::Array array;
  array.reserve(records.size());
  for (const Record& record : records) array.push_back(record.to_json_value());
  return array;
}

}  // namespace

std::string_view import_kind_text(SnapshotImportKind kind) {
  switch (kind) {
    case SnapshotImportKind::preferences:
      return "preferences";
    case SnapshotImportKind::agent_configuration:
      return "agent_configuration";
    case SnapshotImportKind::skill:
      return "skill";
    case SnapshotImportKind::subagent:
      return "subagent";
    case SnapshotImportKind::source:
      return "source";
  }
  // Reached only when kind holds none of the listed values. All results are string literals, so
  // the returned view never dangles.
  return "preferences";
}

std::string_view import_action_text(SnapshotImportAction action) {
  switch (action) {
    case SnapshotImportAction::add:
      return "add";
    case SnapshotImportAction::replace:
      return "replace";
    case SnapshotImportAction::remove:
      return "remove";
  }
  return "replace";
}

json::Value to_json_value(SnapshotImportKind kind) { return json::Value(import_kind_text(kind)); }

json::Value to_json_value(SnapshotImportAction action) {
  return json::Value(import_action_text(action));
}

json::Value SnapshotImportChange::to_json_value() const {
  // The namespace is spelled out for kind and action because, inside a member function, the member
  // to_json_value hides the free functions of that name.
  return json::Object{
      {"kind", membership_sync::to_json_value(kind)},
      {"key", key},
      {"action", membership_sync::to_json_value(action)},
      {"beforeName", optional_text(before_name)},
      {"afterName", optional_text(after_name)},
  };
}

json::Value SourceRestoreProblem::to_json_value() const {
  return json::Object{{"sourceKey", source_key}, {"providerId", provider_id}, {"code", code}};
}

json::Value SnapshotImportPreview::to_json_value() const {
  return json::Object{
      {"localDigest", local_digest},    {"targetDigest", target_digest},
      {"targetFiles", target_files},    {"targetBytes", target_bytes},
      {"changes", list_value(changes)}, {"sourceProblems", list_value(source_problems)},
  };
}

json::Value RestoredSourceConfiguration::to_json_value() const {
  return json::Object{
      {"providerKey", provider_key},
      {"locator", locator},
      {"providerState", provider_state},
      {"metadata", metadata},
  };
}

json::Value PreparedSourceConfiguration::to_json_value() const {
  // The single outer member tells which alternative is held: "Resolved" wraps the full
  // configuration, "Deferred" only a code. std::get below throws if the value is neither, so a new
  // alternative needs its own branch.
  if (const auto* restored = std::get_if<RestoredSourceConfiguration>(&value)) {
    return json::Object{{"Resolved", restored->to_json_value()}};
  }
  const Deferred& deferred = std::get<Deferred>(value);
  return json::Object{{"Deferred", json::Object{{"code", deferred.code}}}};
}

json::Value import_confirmation_to_json_value(const SnapshotImportPreview& preview,
                                              const PreparedSourceConfigurations& prepared) {
  json::Object configurations;
  configurations.reserve(prepared.size());
  for (const auto& [source_key, configuration] : prepared) {
    configurations.push_back(source_key, configuration.to_json_value());
  }
  // The two parts are told apart by position: the preview first, then the configurations keyed by
  // source.
  return json::Array{preview.to_json_value(), json::Value(std::move(configurations))};
}

std::expected<std::string, std::string_view> encode_import_confirmation_document(
    const SnapshotImportPreview& preview, const PreparedSourceConfigurations& prepared) {
  return json::encode_canonical_document(import_confirmation_to_json_value(preview, prepared));
}

// The digest covers the preview and the prepared configurations together, so a change in either
// gives another value. A document that cannot be encoded returns its error and no digest.
std::expected<std::string, std::string_view> import_confirmation_digest(
    const SnapshotImportPreview& preview, const PreparedSourceConfigurations& prepared) {
  const std::string document = CORVANE_TRY(encode_import_confirmation_document(preview, prepared));
  base::Sha256 hash;
  hash.update(k_import_confirmation_label);
  // The length is given because a view made from "\0" alone would be empty and add nothing. The
  // zero byte separates the label from the document, so the two cannot run into each other.
  hash.update(std::string_view("\0", 1));
  hash.update(document);
  return hash.finish_hex();
}

}  // namespace corvane::membership_sync
