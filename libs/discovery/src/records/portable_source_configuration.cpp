/*
 * Moves source configurations between providers and their portable form, and takes the access
 * guards of several providers at once. What a provider returns is checked before it is passed on:
 * an export must name the provider that was asked, and a restored configuration must have plain
 * identity text and bounded, versioned JSON. Failures come back as coded provider errors.
 */
#include "corvane/discovery/records/portable_source_configuration.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/discovery/records/record_checks.hpp"
#include "corvane/snapshot_format/snapshot_validation.hpp"

namespace corvane::discovery {
namespace {

std::unexpected<SourceProviderError> refusal(std::string_view code, std::string_view message) {
  return std::unexpected(SourceProviderError::make(code, message, false));
}

// Not empty, UTF-8, and without C0 or C1 control characters.
bool is_plain_identity_text(std::string_view text) {
  // Encoding is checked before the loop, which stops at the first position that yields no code
  // point and so must not meet malformed bytes.
  if (text.empty() || !base::is_valid_utf8(text)) return false;
  std::size_t position = 0;
  while (auto code_point = base::decode_utf8_at(text, position)) {
    // Also refuses DEL: a tab (0x09), 0x7f and 0x85 all fail, while a space (0x20) and 0xa0 pass.
    if (*code_point < 0x20 || (*code_point >= 0x7f && *code_point <= 0x9f)) return false;
  }
  return true;
}

}  // namespace

std::expected<SourceObject, SourceProviderError> export_source_configuration(
    const ProviderIndex& index, std::string_view provider_id, const SavedSourceRecord& source) {
  const SourceProvider* provider = index.find(provider_id);
  if (provider == nullptr) return refusal("provider_not_found", k_saved_provider_unavailable);
  SourceObject object = CORVANE_TRY(provider->export_configuration(source));
  // The id inside the object later selects the provider in restore_saved_source, so a mismatch
  // would send the configuration to another provider.
  if (object.provider_id != provider_id) {
    return refusal("provider_contract", "exported source Provider does not match its binding");
  }
  return object;
}

std::expected<RestoredSourceConfiguration, SourceProviderError> restore_saved_source(
    const ProviderIndex& index, const SourceObject& object,
    const std::optional<std::string>& device_location) {
  // The object is validated before its provider id is used for the lookup.
  if (!snapshot_format::validate_source_object(object)) {
    return refusal("invalid_saved_configuration", "saved source configuration is invalid");
  }
  const SourceProvider* provider = index.find(object.provider_id);
  if (provider == nullptr) return refusal("provider_not_found", k_saved_provider_unavailable);
  RestoredSourceConfiguration restored =
      CORVANE_TRY(provider->restore_configuration(object, device_location));
  // The tests stop at the first failure, and all of them share one message, so the caller does not
  // learn which part was refused.
  const bool usable =
      is_plain_identity_text(restored.provider_key) && is_plain_identity_text(restored.locator) &&
      check_versioned_json_object(k_restored_configuration_name, restored.provider_state,
                                  k_provider_record_json_limit) &&
      check_versioned_json_object(k_restored_configuration_name, restored.metadata,
                                  k_provider_record_json_limit);
  if (!usable) return refusal("provider_contract", "restored source configuration is invalid");
  return restored;
}

// The set gives the ids without duplicates and in ascending order. No guard is requested twice,
// and two calls with overlapping ids take the shared ones in the same order, so they cannot each
// wait for a guard the other holds. An empty set yields an empty guard set.
std::expected<ProviderGuardSet, SourceProviderError> lock_source_providers(
    ProviderAccessGuards& guards, const std::set<std::string>& provider_ids) {
  std::vector<std::unique_ptr<ProviderAccessGuard>> held;
  held.reserve(provider_ids.size());
  for (const std::string& id : provider_ids) {
    // A failure returns here, and `held` releases what was taken.
    held.push_back(CORVANE_TRY(lock_provider_access(guards, id)));
  }
  return ProviderGuardSet(std::move(held));
}

}  // namespace corvane::discovery
