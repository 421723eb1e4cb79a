/*
 * Turns what a provider returned for a source into the record that is stored.
 * validate_provider_record checks the fields and derives the ids; convert_provider_record runs it
 * first, then asks the provider to export the checked record and attaches the portable
 * configuration as text. The build_saved_source overloads give the provider's view of a source,
 * from a fresh record or from one read back from storage.
 */
#include "corvane/discovery/records/stored_source_record.hpp"

#include "corvane/content_contracts/identifiers.hpp"
#include "corvane/discovery/records/candidate_checks.hpp"
#include "corvane/discovery/records/portable_source_configuration.hpp"
#include "corvane/discovery/records/record_checks.hpp"
#include "corvane/persistence/records/portable_source_configuration.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::discovery {

std::expected<StoredSourceRecord, SourceLifecycleError> validate_provider_record(
    const SourceProviderDescriptor& descriptor, const ProviderSourceRecord& record) {
  if (is_blank_text(record.provider_key) || is_blank_text(record.name) ||
      is_blank_text(record.locator) || is_blank_text(record.revision)) {
    return std::unexpected(
        SourceLifecycleError::provider_contract(std::string(k_identity_required)));
  }
  // The pairs hold pointers, so the JSON values are checked in place and not copied.
  for (const auto& [name, value] : {std::pair{k_provider_state_name, &record.provider_state},
                                    std::pair{k_metadata_name, &record.metadata}}) {
    auto checked = check_versioned_json_object(name, *value, k_provider_record_json_limit);
    if (!checked) {
      return std::unexpected(SourceLifecycleError::provider_contract(std::move(checked.error())));
    }
  }
  StoredSourceRecord stored;
  // The id depends only on the provider id and the provider's key, so adding the same source again
  // gives the same id. It must be set before the candidates are checked, because their ids are
  // derived from it.
  stored.id = content_contracts::source_id(descriptor.id, record.provider_key);
  stored.items = CORVANE_TRY(check_provider_candidates(descriptor, stored.id, record.candidates));
  stored.provider_id = descriptor.id;
  stored.provider_key = record.provider_key;
  stored.name = record.name;
  stored.locator = record.locator;
  stored.revision = record.revision;
  stored.provider_state = record.provider_state;
  stored.metadata = record.metadata;
  stored.status = persistence::SourceStatus::ready;
  return stored;
}

// The descriptor must belong to a provider in the index, since the export looks it up there by the
// descriptor's id.
std::expected<StoredSourceRecord, SourceLifecycleError> convert_provider_record(
    const ProviderIndex& index, const SourceProviderDescriptor& descriptor,
    const ProviderSourceRecord& record) {
  StoredSourceRecord stored = CORVANE_TRY(validate_provider_record(descriptor, record));
  auto exported = export_source_configuration(index, descriptor.id, build_saved_source(stored));
  if (!exported) {
    // A provider that cannot export is accepted: the record is returned without a portable
    // configuration. Any other export error fails the conversion.
    if (exported.error().code == k_configuration_export_not_supported) return stored;
    return std::unexpected(SourceLifecycleError::provider(std::move(exported.error())));
  }
  // The export itself only compared the provider id, so the rest of the object is validated here
  // before it is encoded.
  if (auto valid = snapshot_format::validate_source_object(*exported); !valid) {
    return std::unexpected(SourceLifecycleError::provider_contract(valid.error().text()));
  }
  auto text = persistence::encode_portable_source_configuration(
      content_contracts::clone_portable_configuration(*exported));
  if (!text) {
    return std::unexpected(SourceLifecycleError::provider_contract(
        persistence::portable_configuration_failure_text(text.error())));
  }
  stored.portable_configuration_json = std::move(*text);
  return stored;
}

// The values are filled in by position, so their order must follow the members of
// SavedSourceRecord, here and in the overload below.
SavedSourceRecord build_saved_source(const StoredSourceRecord& record) {
  return SavedSourceRecord{record.id,       record.provider_key,   record.name,    record.locator,
                           record.revision, record.provider_state, record.metadata};
}

SavedSourceRecord build_saved_source(const persistence::StoredSource& source) {
  return SavedSourceRecord{source.id,       source.provider_key,   source.name,    source.locator,
                           source.revision, source.provider_state, source.metadata};
}

}  // namespace corvane::discovery
