/*
 * Brings the built-in records of the stored registry in line with the ones this program carries,
 * then builds the runtime registry from the result. The lock is held from before the state is read
 * until after it is written, so the merge works on a state that no other lock holder changes
 * meanwhile. The state is written, with its revision raised by one, only if the merge changed a
 * record. Records whose ids are not among the built-ins are left alone.
 */
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"

#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::extension_runtime {
namespace {

// Granted permissions, the last good fields and the diagnostic are left out: a difference in these
// alone does not trigger a refresh.
bool same_content(const ExtensionRecord& a, const ExtensionRecord& b) {
  return a.name == b.name && a.description == b.description && a.publisher == b.publisher &&
         a.version == b.version && a.package_hash == b.package_hash && a.wasm_hash == b.wasm_hash &&
         a.requested_permissions == b.requested_permissions &&
         a.source_descriptor_json == b.source_descriptor_json;
}

PermissionSet narrowed_to_requested(const PermissionSet& granted, const PermissionSet& requested) {
  PermissionSet out;
  for (Permission permission : granted.members()) {
    if (requested.contains(permission)) out.insert(permission);
  }
  return out;
}

}  // namespace

std::expected<bool, ExtensionError> reconcile_bundled_records(
    RegistryState& state, const std::map<std::string, ExtensionRecord>& built_ins) {
  // Work on a copy: an identity clash found late leaves the caller's state as it was.
  RegistryState next = state;
  bool changed = false;
  for (const auto& [id, built_in] : built_ins) {
    auto existing = next.records.find(id);
    if (existing == next.records.end()) {
      // A built-in seen for the first time is taken whole, including the permissions its record
      // brings.
      next.records.emplace(id, built_in);
      changed = true;
      continue;
    }
    ExtensionRecord& record = existing->second;
    // The id belongs to a record that was not bundled or that serves another capability, agent or
    // provider. Refreshing it would turn it into a different extension, so the whole merge fails.
    if (!record.bundled || record.capability != built_in.capability ||
        record.agent_id != built_in.agent_id || record.provider_id != built_in.provider_id) {
      return std::unexpected(ExtensionError::state_invalid("bundled extension identity changed"));
    }
    if (same_content(record, built_in)) continue;
    record.name = built_in.name;
    record.description = built_in.description;
    record.publisher = built_in.publisher;
    record.version = built_in.version;
    record.package_hash = built_in.package_hash;
    record.wasm_hash = built_in.wasm_hash;
    record.requested_permissions = built_in.requested_permissions;
    record.source_descriptor_json = built_in.source_descriptor_json;
    record.last_good_version = built_in.last_good_version;
    record.last_good_hash = built_in.last_good_hash;
    record.last_good_package_hash = built_in.last_good_package_hash;
    // A permission the new version asks for anew is not granted by the update.
    record.permissions = narrowed_to_requested(record.permissions, record.requested_permissions);
    record.diagnostic.reset();
    changed = true;
  }
  state = std::move(next);
  return changed;
}

std::expected<std::unique_ptr<ExtensionRegistry>, ExtensionError> sync_bundled_extensions(
    const std::filesystem::path& store_root) {
  const auto dir = extensions_directory(store_root);
  auto lock = CORVANE_TRY(lock_registry(dir));
  remove_interrupted_writes(dir);
  RegistryState state = CORVANE_TRY(read_registry_state(dir));
  const auto built_ins = CORVANE_TRY(load_bundled_extensions());
  const bool changed = CORVANE_TRY(reconcile_bundled_records(state, built_ins));
  if (changed) {
    state.revision += 1;
    CORVANE_TRY(write_registry_state(dir, state));
  }
  CORVANE_TRY(lock.unlock());
  std::set<std::string> active;
  // The active ids must be gathered before the records are moved into the registry below.
  for (const auto& [id, record] : state.records) {
    if (record.active()) active.insert(id);
  }
  return std::make_unique<ExtensionRegistry>(dir, std::move(active), std::move(state.records));
}

}  // namespace corvane::extension_runtime
