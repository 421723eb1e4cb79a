/*
 * Provides the one fixed source of bundled skills and the stored form of its definitions. The
 * definitions live in the source's metadata: a refresh reads the saved ones, merges the
 * application's own over them and returns a single record carrying the result. Adding sources and
 * reading content are refused. Export and restore carry just the identity of the source, which
 * must match the fixed key, and no definitions. Refresh, read and check test for cancellation
 * first, so a cancelled call reports that rather than another refusal.
 */
#include "corvane/bootstrap/registries/builtin_skills_provider.hpp"

#include <array>
#include <map>
#include <utility>
#include <variant>

#include "corvane/snapshot_format/snapshot_validation.hpp"
#include "corvane/source_providers/scan/directory_observation.hpp"

namespace corvane::bootstrap {
namespace {

namespace ext = extension_runtime;
namespace sp = source_providers;
using content_contracts::PortableLocator;
using content_contracts::SourceProviderError;

constexpr std::string_view k_add_refused = "Bundled Skills cannot be added";
constexpr std::string_view k_source_not_found_code = "source_not_found";
constexpr std::string_view k_source_not_found = "Bundled source was not found";
constexpr std::string_view k_member_missing_code = "source_member_missing";
constexpr std::string_view k_member_missing = "Bundled Skill is unavailable";
constexpr std::string_view k_invalid_identity = "invalid bundled source identity";
constexpr std::string_view k_invalid_configuration_code = "invalid_saved_configuration";
constexpr std::string_view k_invalid_configuration = "invalid bundled source configuration";
constexpr std::string_view k_version_unsupported_code = "configuration_version_unsupported";
constexpr std::string_view k_version_unsupported = "bundled configuration version is not supported";
constexpr std::string_view k_operation_not_supported_code = "operation_not_supported";
constexpr std::string_view k_provider_contract_code = "provider_contract";

// The definitions' keys, in their order.
constexpr std::array<std::string_view, 5> k_definition_keys = {"id", "name", "displayName", "zhCn",
                                                               "en"};

std::unexpected<SourceProviderError> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(SourceProviderError::make(code, message, false));
}

std::unexpected<SourceProviderError> cancelled() {
  return std::unexpected(content_contracts::cancelled_provider_error());
}

StoredDefinition definition_of(std::array<std::string, 5> texts) {
  return StoredDefinition{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                          std::move(texts[3]), std::move(texts[4])};
}

// Later definitions of an id replace earlier ones; the map keeps the ids in byte order.
void add_definitions(std::map<std::string, StoredDefinition>& by_id,
                     std::vector<StoredDefinition> definitions) {
  for (StoredDefinition& definition : definitions) {
    // The key is copied before the definition is moved, so the move cannot empty the id it is
    // filed under.
    std::string id = definition.id;
    by_id.insert_or_assign(std::move(id), std::move(definition));
  }
}

bool is_provider_resource(const PortableLocator& locator, std::string_view key) {
  // A locator of another kind gives a null pointer and so never matches, whatever it holds.
  const auto* resource = std::get_if<PortableLocator::ProviderResource>(&locator.value);
  return resource != nullptr && resource->key == key;
}

}  // namespace

// Accepts an array of five strings in the order of k_definition_keys, or an object with those keys
// in any order. Anything else gives no definition; there are no defaults for missing texts.
std::optional<StoredDefinition> read_stored_definition(const json::Value& value) {
  std::array<std::string, 5> texts;
  if (const json::Array* elements = value.if_array()) {
    // The length must match exactly: four or six elements are refused rather than filled up or
    // cut.
    if (elements->size() != texts.size()) return std::nullopt;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string* text = (*elements)[i].if_string();
      if (text == nullptr) return std::nullopt;
      texts[i] = *text;
    }
    return definition_of(std::move(texts));
  }
  const json::Object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  std::array<bool, 5> seen{};
  for (const json::Member& member : *object) {
    for (std::size_t i = 0; i < k_definition_keys.size(); ++i) {
      if (member.key != k_definition_keys[i]) continue;
      const std::string* text = member.value.if_string();
      // A known key that is repeated, or whose value is not a string, refuses the whole
      // definition. Unknown keys match nothing in the loop and are ignored.
      if (seen[i] || text == nullptr) return std::nullopt;
      seen[i] = true;
      texts[i] = *text;
    }
  }
  for (bool present : seen) {
    // An object with "id", "name", "displayName" and "zhCn" but no "en" ends here. An empty string
    // counts as present.
    if (!present) return std::nullopt;
  }
  return definition_of(std::move(texts));
}

// Always writes the object form, which read_stored_definition reads back to the same five texts.
json::Value stored_definition_to_json(const StoredDefinition& definition) {
  json::Object object;
  object.push_back(std::string(k_definition_keys[0]), json::Value(definition.id));
  object.push_back(std::string(k_definition_keys[1]), json::Value(definition.name));
  object.push_back(std::string(k_definition_keys[2]), json::Value(definition.display_name));
  object.push_back(std::string(k_definition_keys[3]), json::Value(definition.zh_cn));
  object.push_back(std::string(k_definition_keys[4]), json::Value(definition.en));
  return json::Value(std::move(object));
}

// All or nothing: if the second of three entries cannot be read, the result is empty, not two
// definitions. Missing metadata, a missing list and a value that is not an array give the same
// empty result, so a caller cannot tell these cases apart.
std::vector<StoredDefinition> stored_definitions(const json::Value* metadata) {
  if (metadata == nullptr) return {};
  const json::Value* entries = metadata->find(k_bundled_entries_key);
  const json::Array* list = entries != nullptr ? entries->if_array() : nullptr;
  if (list == nullptr) return {};
  std::vector<StoredDefinition> definitions;
  definitions.reserve(list->size());
  for (const json::Value& entry : *list) {
    auto definition = read_stored_definition(entry);
    if (!definition) return {};
    definitions.push_back(std::move(*definition));
  }
  return definitions;
}

std::span<const BuiltinDefinitionRow> builtin_definition_table() {
  // No skill ships inside the application.
  return {};
}

// Copies each text into a string of its own, so the definitions do not depend on the rows staying
// alive. The order of the rows is kept.
std::vector<StoredDefinition> own_builtin_definitions(std::span<const BuiltinDefinitionRow> rows) {
  std::vector<StoredDefinition> definitions;
  definitions.reserve(rows.size());
  for (const BuiltinDefinitionRow& row : rows) {
    definitions.push_back({std::string(row.id), std::string(row.name),
                           std::string(row.display_name), std::string(row.zh_cn),
                           std::string(row.en)});
  }
  return definitions;
}

json::Value bundled_configuration_document(const json::Value* saved_metadata) {
  std::map<std::string, StoredDefinition> by_id;
  add_definitions(by_id, stored_definitions(saved_metadata));
  // Added after the saved ones so that the application's own definition wins for a shared id,
  // while ids known only from the saved metadata stay. Saved "a" and "b" with own "b" and "c" give
  // "a", the own "b", and "c".
  add_definitions(by_id, own_builtin_definitions());
  json::Array entries;
  entries.reserve(by_id.size());
  // The map yields ids in byte order, so the same definitions give the same list of entries
  // whatever order they were saved in.
  for (const auto& [id, definition] : by_id) {
    entries.push_back(stored_definition_to_json(definition));
  }
  json::Object document;
  document.push_back(std::string(sp::k_version_key), json::Value(k_bundled_configuration_version));
  document.push_back(std::string(k_bundled_entries_key), json::Value(std::move(entries)));
  return json::Value(std::move(document));
}

sp::ProviderSourceRecord bundled_source_record(json::Value configuration) {
  sp::ProviderSourceRecord record;
  record.provider_key = std::string(k_bundled_source_key);
  record.name = std::string(k_bundled_source_name);
  record.locator = std::string(k_bundled_source_locator);
  record.revision = bundled_source_revision();
  record.provider_state = sp::versioned_object();
  // The merged document becomes the record's metadata, the same field of a saved source from which
  // refresh_with_progress takes its definitions.
  record.metadata = std::move(configuration);
  return record;
}

sp::SourceProviderDescriptor BuiltinSkillsProvider::descriptor() const {
  sp::SourceProviderDescriptor descriptor;
  descriptor.id = std::string(k_bundled_skills_provider);
  descriptor.display_name = std::string(k_bundled_source_name);
  descriptor.tab_visible = false;
  descriptor.tab_order = 0;
  // Available, with code and message empty; an empty code also makes publicize_provider_message
  // leave the message alone.
  descriptor.availability = ext::SourceProviderAvailability{true, {}, {}};
  descriptor.discovery_mode = ext::SourceDiscoveryMode::enumerated;
  // The whole provider: it has one source.
  descriptor.refresh_scopes = {ext::SourceRefreshScope::provider};
  descriptor.removable = false;
  descriptor.supported_kinds = {ext::ContentKind::skill};
  return descriptor;
}

sp::ProviderResult<sp::RestoredSourceConfiguration> BuiltinSkillsProvider::restore_configuration(
    const sp::SourceObject& object, const std::optional<std::string>& mapping) const {
  // The check's own reason is not passed on: the object is simply not a built-in source.
  if (!snapshot_format::validate_source_object(object)) {
    return refuse(k_invalid_configuration_code, k_invalid_configuration);
  }
  // Tested before the contents, so that a well-formed object of another version is reported as
  // unsupported rather than as invalid.
  if (object.configuration_version != k_bundled_configuration_version) {
    return refuse(k_version_unsupported_code, k_version_unsupported);
  }
  // There is one fixed source, so nothing can be mapped or configured: any mapping given, even an
  // empty string, is refused, as is any configuration content.
  if (object.provider_id != k_bundled_skills_provider || mapping || !object.configuration.empty() ||
      !is_provider_resource(object.locator, k_bundled_source_key)) {
    return refuse(k_invalid_configuration_code, k_invalid_configuration);
  }
  // Key and locator are the constants, not values copied from the object. No definitions come back
  // with it; a refresh builds them.
  return sp::RestoredSourceConfiguration{std::string(k_bundled_source_key),
                                         std::string(k_bundled_source_locator),
                                         sp::versioned_object(), sp::versioned_object()};
}

sp::ProviderResult<sp::SourceObject> BuiltinSkillsProvider::export_configuration(
    const sp::SavedSourceRecord& source) const {
  // Both must match. A saved source with the right key but another locator is refused too, since
  // the exported object names only the key and the difference would be lost.
  if (source.provider_key != k_bundled_source_key || source.locator != k_bundled_source_locator) {
    return refuse(k_provider_contract_code, k_invalid_identity);
  }
  sp::SourceObject object;
  object.provider_id = std::string(k_bundled_skills_provider);
  // The saved name is exported as it is, while the provider id and locator are the constants that
  // restore_configuration demands. The configuration is left unset and the saved definitions are
  // not exported.
  object.name = source.name;
  object.configuration_version = k_bundled_configuration_version;
  object.locator.value = PortableLocator::ProviderResource{std::string(k_bundled_source_key)};
  return object;
}

sp::ProviderResult<sp::ProviderSourceRecord> BuiltinSkillsProvider::add_with_progress(
    const sp::SourceInput& /*input*/, sp::SourceOperationContext& /*context*/) const {
  return refuse(k_operation_not_supported_code, k_add_refused);
}

sp::ProviderResult<sp::AddManyOutcome> BuiltinSkillsProvider::add_many(
    const std::vector<sp::SourceInput>& inputs, sp::SourceOperationContext& /*context*/) const {
  // The call itself succeeds and holds one refusal for each input: three inputs give three
  // refusals, and none gives an empty outcome.
  return sp::AddManyOutcome(inputs.size(), refuse(k_operation_not_supported_code, k_add_refused));
}

sp::ProviderResult<sp::RefreshOutcome> BuiltinSkillsProvider::refresh_with_progress(
    const std::optional<std::string>& target, const std::vector<sp::SavedSourceRecord>& sources,
    sp::SourceOperationContext& context) const {
  if (context.cancellation.is_cancelled()) return cancelled();
  if (target) {
    bool known = false;
    for (const sp::SavedSourceRecord& source : sources) {
      // The id alone is not enough: the saved source must also carry the bundled key, or the
      // target is reported as not found.
      known = known || (source.source_id == *target && source.provider_key == k_bundled_source_key);
    }
    if (!known) return refuse(k_source_not_found_code, k_source_not_found);
  }
  // The metadata is looked up by the fixed identity, not by the target. If no saved source has it,
  // the pointer stays null and the document is built from the application's own definitions alone.
  const std::string identity = bundled_source_identity();
  const json::Value* saved_metadata = nullptr;
  for (const sp::SavedSourceRecord& source : sources) {
    if (source.source_id == identity) {
      saved_metadata = &source.metadata;
      break;
    }
  }
  sp::RefreshOutcome outcome;
  // The coverage says which sources this result speaks for: just the target when one was asked
  // for, otherwise all of them with no exception. The record returned is the same in both cases.
  if (target) {
    outcome.coverage.value = sp::RefreshCoverage::Only{{*target}};
  } else {
    outcome.coverage.value = sp::RefreshCoverage::AllExcept{};
  }
  outcome.records.push_back(bundled_source_record(bundled_configuration_document(saved_metadata)));
  return outcome;
}

sp::ProviderResult<sp::ContentBundle> BuiltinSkillsProvider::read(
    const sp::CandidateReference& /*reference*/, const sp::CancellationFlag& cancellation) const {
  if (cancellation.is_cancelled()) return cancelled();
  return refuse(k_member_missing_code, k_member_missing);
}

sp::ProviderResult<sp::CandidateCheckOutcome> BuiltinSkillsProvider::check(
    const sp::CandidateCheckRequest& request, const sp::CancellationFlag& cancellation) const {
  if (cancellation.is_cancelled()) return cancelled();
  // Both the identity and the key must fit before anything is compared, so a request about another
  // source is an error and not an absent candidate.
  if (request.source.source_id != bundled_source_identity() ||
      request.source.provider_key != k_bundled_source_key) {
    return refuse(k_source_not_found_code, k_source_not_found);
  }
  // Built without saved metadata, so the record returned by a check carries the application's own
  // definitions only, unlike that of a refresh.
  sp::ProviderSourceRecord record = bundled_source_record(bundled_configuration_document(nullptr));
  for (const sp::ProviderCandidate& candidate : record.candidates) {
    if (candidate.relative_path == request.relative_path) {
      // Copied first, because `candidate` refers into the record that the next statement moves
      // away.
      sp::ProviderCandidate found = candidate;
      return sp::CandidateCheckOutcome{
          sp::CandidateCheckOutcome::Present{std::move(record), std::move(found), {}}};
    }
  }
  // An absent candidate is a successful answer, not an error, and the record goes with it as it
  // does for one that is present.
  return sp::CandidateCheckOutcome{sp::CandidateCheckOutcome::Absent{std::move(record), {}}};
}

}  // namespace corvane::bootstrap
