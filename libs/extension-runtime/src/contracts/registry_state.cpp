/*
 * Loads and stores the registry of extensions, and makes the record for an extension that ships
 * with the application. Reading goes through the two read_json functions, with the text entry
 * points turning JSON errors into plain messages. Writing builds a value tree whose member order
 * is the order of the push_back calls, then prints it with that order kept. The reader's defaults
 * and the writer's omissions have to match, so a change to a field belongs in both places.
 */
#include "corvane/extension_runtime/contracts/registry_state.hpp"

#include <fmt/format.h>

#include "corvane/base/sha256.hpp"
#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"
#include "corvane/json/write.hpp"

namespace corvane::extension_runtime {

json::Status read_json(json::Reader& reader, ExtensionRecord& out) {
  ExtensionRecord record;
  CORVANE_TRY(json::RecordReader("ExtensionRecord")
                  .required("id", record.id)
                  .defaulted("capability", record.capability, std::string(k_capability_agent))
                  .required("agentId", record.agent_id)
                  .optional("providerId", record.provider_id)
                  .optional("sourceDescriptorJson", record.source_descriptor_json)
                  .required("name", record.name)
                  .optional("description", record.description)
                  .required("publisher", record.publisher)
                  .required("version", record.version)
                  .required("packageHash", record.package_hash)
                  .required("wasmHash", record.wasm_hash)
                  .required("bundled", record.bundled)
                  .required("enabled", record.enabled)
                  .required("removed", record.removed)
                  .required("permissions", record.permissions)
                  .required("requestedPermissions", record.requested_permissions)
                  .optional("lastGoodVersion", record.last_good_version)
                  .optional("lastGoodHash", record.last_good_hash)
                  .optional("lastGoodPackageHash", record.last_good_package_hash)
                  .optional("diagnostic", record.diagnostic)
                  .read(reader));
  out = std::move(record);
  return {};
}

json::Status read_json(json::Reader& reader, RegistryState& out) {
  RegistryState state;
  CORVANE_TRY(json::RecordReader("RegistryState")
                  .required("revision", state.revision)
                  .required("records", state.records)
                  .read(reader));
  out = std::move(state);
  return {};
}

base::MessageResult<RegistryState> deserialize_registry_state(std::string_view bytes) {
  auto state = json::read_stored_record<RegistryState>(bytes);
  if (!state) return std::unexpected(state.error().to_string());
  return std::move(*state);
}

base::MessageResult<ExtensionRecord> deserialize_extension_record(std::string_view bytes) {
  auto record = json::read_stored_record<ExtensionRecord>(bytes);
  if (!record) return std::unexpected(record.error().to_string());
  return std::move(*record);
}

namespace {

// Names come out in enumerator order whatever order the file had, so loading and storing a record
// can reorder its permission lists.
json::Value permission_array(const PermissionSet& set) {
  json::Array array;
  for (Permission permission : set.members()) array.emplace_back(permission_name(permission));
  return json::Value(std::move(array));
}

// Absent text becomes an explicit JSON null, so the member stays visible in the output.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// The push_back order is the order in the stored text, since serialize_registry_state prints
// members as held. Moving a line changes the output even when the data is the same.
json::Value record_value(const ExtensionRecord& r) {
  json::Object object;
  object.push_back("id", r.id);
  // Absence is written in two ways. The agent capability, providerId, sourceDescriptorJson and
  // description are left out entirely, while the last-good fields and the diagnostic are written
  // as null.
  if (r.capability != k_capability_agent) object.push_back("capability", r.capability);
  object.push_back("agentId", r.agent_id);
  if (r.provider_id) object.push_back("providerId", *r.provider_id);
  if (r.source_descriptor_json) object.push_back("sourceDescriptorJson", *r.source_descriptor_json);
  object.push_back("name", r.name);
  if (r.description) object.push_back("description", *r.description);
  object.push_back("publisher", r.publisher);
  object.push_back("version", r.version);
  object.push_back("packageHash", r.package_hash);
  object.push_back("wasmHash", r.wasm_hash);
  object.push_back("bundled", json::Value(r.bundled));
  object.push_back("enabled", json::Value(r.enabled));
  object.push_back("removed", json::Value(r.removed));
  object.push_back("permissions", permission_array(r.permissions));
  object.push_back("requestedPermissions", permission_array(r.requested_permissions));
  object.push_back("lastGoodVersion", optional_text(r.last_good_version));
  object.push_back("lastGoodHash", optional_text(r.last_good_hash));
  object.push_back("lastGoodPackageHash", optional_text(r.last_good_package_hash));
  object.push_back("diagnostic", optional_text(r.diagnostic));
  return json::Value(std::move(object));
}

}  // namespace

std::string serialize_registry_state(const RegistryState& state) {
  json::Object records;
  // The map key becomes the member name, and the record also carries its own id inside. Nothing
  // here checks that the two agree.
  for (const auto& [id, record] : state.records) records.push_back(id, record_value(record));
  json::Object root;
  root.push_back("revision", json::Value(state.revision));
  root.push_back("records", json::Value(std::move(records)));
  return json::to_pretty_string(json::Value(std::move(root)), "  ", json::KeyOrder::as_held);
}

// The id and display name come from the caller, while the capability, agent, provider, description
// and permissions come from the manifest. The component and package bytes are only hashed. Each
// failure is returned as a message that starts with extension_state_invalid.
base::MessageResult<ExtensionRecord> built_in_extension_record(std::string_view extension_id,
                                                               std::string_view display_name,
                                                               std::string_view manifest_bytes,
                                                               std::string_view component_bytes,
                                                               std::string_view package_bytes) {
  auto invalid = [](std::string_view reason) {
    return std::unexpected(std::string("extension_state_invalid: ") + std::string(reason));
  };
  // Checked before parsing, so that bad bytes are reported with their offset and not as a manifest
  // error.
  if (auto error = base::validate_utf8(manifest_bytes)) {
    return invalid(fmt::format("invalid utf-8 sequence from index {}", error->valid_up_to));
  }
  auto manifest = parse_extension_manifest(manifest_bytes);
  if (!manifest) return invalid(manifest.error().text);
  // This check must stay ahead of the front() call below, which is undefined on an empty list.
  if (manifest->capabilities.empty()) {
    return invalid(std::string("missing bundled capability: ") + std::string(extension_id));
  }
  ExtensionRecord record;
  record.id = std::string(extension_id);
  // A record holds one capability, so only the first one in the manifest is kept and the order in
  // the manifest matters.
  record.capability = manifest->capabilities.front();
  record.agent_id = manifest->agent_id;
  record.provider_id = manifest->provider_id;
  record.source_descriptor_json = manifest->source_descriptor_json;
  record.name = std::string(display_name);
  record.description = manifest->description;
  record.publisher = std::string(k_built_in_publisher);
  // The version recorded is the application's own, so a built-in extension changes version
  // together with the application.
  record.version = std::string(k_application_version);
  record.package_hash = base::sha256_hex(package_bytes);
  record.wasm_hash = base::sha256_hex(component_bytes);
  record.bundled = true;
  record.enabled = true;
  record.removed = false;
  record.permissions = permission_set_from_manifest(*manifest);
  // Everything requested counts as granted for a built-in extension, so
  // requested_permissions.missing_from(permissions) is empty from the start.
  record.requested_permissions = record.permissions;
  // The fresh record names itself as its last good state. These copies must come after the version
  // and both hashes are known, or they would hold empty text.
  record.last_good_version = std::string(k_application_version);
  record.last_good_hash = record.wasm_hash;
  record.last_good_package_hash = record.package_hash;
  return record;
}

}  // namespace corvane::extension_runtime
