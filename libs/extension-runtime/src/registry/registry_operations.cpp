/*
 * Changes single records of the stored registry and parses the source descriptor saved in a
 * record. Enabling, granting, removing and restoring each hand a small function to
 * mutate_registry, which locks, checks the caller's revision, applies the function and writes the
 * result; an error from the function ends the call before the write. Saving a fallback goes
 * through the same lock, read and write by itself, but checks the record's version and hash
 * instead of a revision.
 */
#include "corvane/extension_runtime/registry/registry_operations.hpp"

#include "corvane/extension_runtime/registry/load_guard.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"

namespace corvane::extension_runtime {
namespace {

// The pointer leads into state itself, so writing through it changes what is saved. It is valid
// only while state lives and keeps that record.
std::expected<ExtensionRecord*, ExtensionError> find_record(RegistryState& state,
                                                            std::string_view id) {
  auto found = state.records.find(std::string(id));
  if (found == state.records.end()) return std::unexpected(ExtensionError::not_found());
  return &found->second;
}

}  // namespace

std::expected<ExtensionListing, ExtensionError> registry_set_enabled(
    const ExtensionRegistry& registry, std::string_view id, bool enabled,
    std::uint64_t expected_revision) {
  auto listing = mutate_registry(registry, expected_revision,
                                 [&](RegistryState& state) -> std::expected<void, ExtensionError> {
                                   ExtensionRecord* record = CORVANE_TRY(find_record(state, id));
                                   record->enabled = enabled;
                                   return {};
                                 });
  // Enabling is the user's say that the extension may be tried again, even when its record
  // already says enabled.
  if (listing && enabled) clear_load_mark(registry.extensions_dir(), id);
  return listing;
}

// Replaces the whole permission set and adds nothing to the old one: with A and B requested and A
// granted, granting B leaves only B. Permissions the extension never requested are refused.
std::expected<ExtensionListing, ExtensionError> registry_grant(const ExtensionRegistry& registry,
                                                               std::string_view id,
                                                               PermissionSet granted,
                                                               std::uint64_t expected_revision) {
  return mutate_registry(registry, expected_revision,
                         [&](RegistryState& state) -> std::expected<void, ExtensionError> {
                           ExtensionRecord* record = CORVANE_TRY(find_record(state, id));
                           if (!granted.is_subset_of(record->requested_permissions)) {
                             return std::unexpected(ExtensionError::permission_required());
                           }
                           record->permissions = granted;
                           return {};
                         });
}

// Only marks the record. It stays in the registry with its id, versions and permissions, and no
// package file is deleted here.
std::expected<ExtensionListing, ExtensionError> registry_remove(const ExtensionRegistry& registry,
                                                                std::string_view id,
                                                                std::uint64_t expected_revision) {
  return mutate_registry(registry, expected_revision,
                         [&](RegistryState& state) -> std::expected<void, ExtensionError> {
                           ExtensionRecord* record = CORVANE_TRY(find_record(state, id));
                           record->enabled = false;
                           record->removed = true;
                           return {};
                         });
}

std::expected<ExtensionListing, ExtensionError> registry_restore_bundled(
    const ExtensionRegistry& registry, std::string_view id, std::uint64_t expected_revision) {
  return mutate_registry(registry, expected_revision,
                         [&](RegistryState& state) -> std::expected<void, ExtensionError> {
                           ExtensionRecord* record = CORVANE_TRY(find_record(state, id));
                           // An installed extension gets the same answer as an unknown id, as
                           // there is no bundled one to restore. For a bundled one only the two
                           // flags change; its permissions stay as they were.
                           if (!record->bundled) {
                             return std::unexpected(ExtensionError::not_found());
                           }
                           record->enabled = true;
                           record->removed = false;
                           return {};
                         });
}

// Stores fallback under the id of expected, so both records must carry the same id. Unlike
// mutate_registry it clears no load mark and does not check that a usable agent is left.
std::expected<void, ExtensionError> registry_save_fallback(
    const std::filesystem::path& extensions_dir, const ExtensionRecord& expected,
    const ExtensionRecord& fallback) {
  auto lock = CORVANE_TRY(lock_registry(extensions_dir));
  RegistryState state = CORVANE_TRY(read_registry_state(extensions_dir));
  ExtensionRecord* stored = CORVANE_TRY(find_record(state, expected.id));
  // The record may have changed since the caller read it. If the caller gave up on 1.1 and 1.2 has
  // been installed meanwhile, the newer record is kept.
  if (stored->version != expected.version || stored->wasm_hash != expected.wasm_hash) {
    return std::unexpected(ExtensionError::stale_revision());
  }
  *stored = fallback;
  // Raising the revision makes earlier previews and listings stale, as any other change does.
  state.revision += 1;
  CORVANE_TRY(write_registry_state(extensions_dir, state));
  return lock.unlock();
}

base::MessageResult<SourceProviderDescriptor> parse_source_descriptor_json(
    const ExtensionRecord& record) {
  if (!record.source_descriptor_json) {
    return std::unexpected(std::string("missing source descriptor"));
  }
  auto value = json::json_value_from_slice(*record.source_descriptor_json);
  if (!value) return std::unexpected(value.error().to_string());
  // Points into value, so the availability set below is part of what the descriptor parser reads.
  json::Object* object = value->if_object();
  if (object == nullptr) return std::unexpected(std::string("source descriptor is not an object"));
  // Availability is the host's to decide at run time, whatever was saved.
  object->insert_or_assign("availability", json::Value(json::Object{{"state", "available"}}));
  auto descriptor = source_provider_descriptor_from_value(*value);
  if (!descriptor) return std::unexpected(descriptor.error());
  // The descriptor is saved as separate text and could name another provider than the record does.
  // A record without a provider id fails here too.
  if (!record.provider_id || *record.provider_id != descriptor->id) {
    return std::unexpected(
        std::string("saved source descriptor identity differs from Provider ID"));
  }
  return std::move(*descriptor);
}

}  // namespace corvane::extension_runtime
