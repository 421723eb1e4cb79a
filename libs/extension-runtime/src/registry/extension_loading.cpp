/*
 * Loads the active extensions of one capability and, when an installed version fails, tries its
 * last good version in its place. The two resolvers turn a record into a parsed manifest and
 * component bytes, taken from the embedded files for a built-in and from the package folder
 * otherwise, and refuse a manifest that disagrees with the record. A failed load becomes a
 * diagnostic and the loop goes on, so one broken extension does not keep the others from loading.
 */
#include "corvane/extension_runtime/registry/extension_loading.hpp"

#include <fmt/format.h>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/packages/package_archive.hpp"
#include "corvane/extension_runtime/registry/bundled_extensions.hpp"
#include "corvane/extension_runtime/registry/load_guard.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"

namespace corvane::extension_runtime {
namespace {

// The common form of both origins, embedded or installed, so that decoding and the identity checks
// after it are shared.
struct RawArtifacts {
  std::string manifest_text;
  std::string wasm;
};

base::MessageResult<RawArtifacts> installed_artifacts(const ExtensionRegistry& registry,
                                                      const ExtensionRecord& record) {
  auto package = read_extension_package(installed_package_path(registry.extensions_dir(), record));
  if (!package) return std::unexpected(package.error().display());
  // Both hashes must match the record before the manifest is even decoded, so a package other than
  // the recorded one is not used.
  if (package->package_hash != record.package_hash || package->wasm_hash != record.wasm_hash) {
    return std::unexpected(std::string("extension package hash does not match registry"));
  }
  return RawArtifacts{std::move(package->manifest_bytes), std::move(package->wasm)};
}

base::MessageResult<ExtensionManifest> decode_manifest(const std::string& text) {
  if (auto error = base::validate_utf8(text)) {
    return std::unexpected(fmt::format("invalid utf-8 sequence from index {}", error->valid_up_to));
  }
  auto manifest = parse_extension_manifest(text);
  if (!manifest) return std::unexpected(manifest.error().text);
  return std::move(*manifest);
}

PermissionSet narrowed(const PermissionSet& granted, const PermissionSet& requested) {
  PermissionSet out;
  for (Permission permission : granted.members()) {
    if (requested.contains(permission)) out.insert(permission);
  }
  return out;
}

}  // namespace

// The folder name joins version and component hash, so two builds with the same version number lie
// side by side: version 1.2.0 with hash ab12 gives 1.2.0-ab12. A record changed to its last good
// version and hash therefore leads to that version's own folder.
std::filesystem::path installed_package_path(const std::filesystem::path& extensions_dir,
                                             const ExtensionRecord& record) {
  return extensions_dir / k_packages_folder_name / record.id /
         (record.version + "-" + record.wasm_hash) / k_package_file_name;
}

base::MessageResult<RecordArtifacts> resolve_agent_record(const ExtensionRegistry& registry,
                                                          const ExtensionRecord& record) {
  RawArtifacts raw;
  if (record.bundled) {
    // A built-in's manifest is found by its agent id, its component by its extension id.
    auto text = bundled_manifest_text(record.agent_id);
    if (!text) return std::unexpected(std::string("unknown bundled Agent"));
    auto wasm = bundled_component_wasm(record.id);
    if (!wasm) return std::unexpected(std::string("missing bundled Wasm"));
    raw = RawArtifacts{std::string(*text), std::string(*wasm)};
  } else {
    raw = CORVANE_TRY(installed_artifacts(registry, record));
  }
  ExtensionManifest manifest = CORVANE_TRY(decode_manifest(raw.manifest_text));
  // The id and agent id are compared with the manifest's, while the capability is checked on the
  // record itself.
  if (manifest.id != record.id || manifest.agent_id != record.agent_id ||
      !record_capability_is_agent(record.capability)) {
    return std::unexpected(std::string("manifest identity does not match registry"));
  }
  if (manifest.version != record.version) {
    return std::unexpected(std::string("manifest version does not match registry"));
  }
  return RecordArtifacts{std::move(manifest), std::move(raw.wasm)};
}

base::MessageResult<RecordArtifacts> resolve_source_record(const ExtensionRegistry& registry,
                                                           const ExtensionRecord& record) {
  RawArtifacts raw;
  if (record.bundled) {
    // The provider id serves as the short name for the manifest lookup, so a built-in source
    // without one cannot be resolved.
    if (!record.provider_id) return std::unexpected(std::string("missing Provider ID"));
    auto text = bundled_manifest_text(*record.provider_id);
    if (!text) return std::unexpected(std::string("unknown bundled source"));
    auto wasm = bundled_component_wasm(record.id);
    if (!wasm) return std::unexpected(std::string("missing bundled Wasm"));
    raw = RawArtifacts{std::string(*text), std::string(*wasm)};
  } else {
    raw = CORVANE_TRY(installed_artifacts(registry, record));
  }
  ExtensionManifest manifest = CORVANE_TRY(decode_manifest(raw.manifest_text));
  // The source capability must be the only one declared: a manifest that lists it beside another
  // is refused.
  const bool source_capability = manifest.capabilities.size() == 1 &&
                                 manifest.capabilities.front() == k_capability_source_provider;
  if (manifest.id != record.id || manifest.provider_id != record.provider_id ||
      !source_capability || manifest.version != record.version) {
    return std::unexpected(std::string("source manifest identity does not match registry"));
  }
  return RecordArtifacts{std::move(manifest), std::move(raw.wasm)};
}

// The records come from a fresh, locked read of the registry, while the given registry object
// decides which ids are active and receives any fallback. If the read fails, the result is a
// single registry diagnostic and nothing is loaded.
std::vector<ExtensionLoadDiagnostic> load_registered_extensions(ExtensionRegistry& registry,
                                                                std::string_view capability,
                                                                bool source,
                                                                const RecordLoader& load) {
  std::vector<ExtensionLoadDiagnostic> diagnostics;
  auto state = read_registry_locked(registry.extensions_dir());
  if (!state) {
    diagnostics.push_back({"registry", std::string(k_diagnostic_registry_unavailable),
                           "Extension registry cannot be read"});
    return diagnostics;
  }
  const auto& dir = registry.extensions_dir();
  // A version whose load killed the last runs is not tried again: it fails like a load that
  // failed, so that the last good version takes its place where there is one.
  auto guarded = [&](const ExtensionRecord& r) -> base::MessageResult<ExtensionManifest> {
    const int interrupted = interrupted_load_count(dir, r);
    if (interrupted >= k_interrupted_loads_before_refusal)
      return std::unexpected(std::string(k_load_interrupted_message));
    // A named local, so that the mark lives until the load has returned; an unnamed temporary
    // would be gone before the load began.
    LoadMark mark(dir, r, interrupted);
    return load(r);
  };
  for (const auto& [id, record] : state->records) {
    if (!registry.is_active(id) || record.capability != capability) continue;
    auto loaded = guarded(record);
    if (loaded) continue;
    const std::string first_error = loaded.error();

    // A rollback needs all three last good fields and an installed record, since a built-in is
    // carried in one version only. The last good version must also differ in version or hash, or
    // the same component would be tried twice. A failed 2.0 with hash b can go back to 2.0 with
    // hash a, but not to 2.0 with hash b.
    const bool can_roll_back =
        record.last_good_version && record.last_good_hash && record.last_good_package_hash &&
        !record.bundled &&
        (*record.last_good_version != record.version || *record.last_good_hash != record.wasm_hash);
    if (!can_roll_back) {
      diagnostics.push_back({id, std::string(k_diagnostic_extension_unavailable), first_error});
      continue;
    }
    // The last good version keeps its own package folder, so it is looked up there.
    ExtensionRecord fallback = record;
    fallback.version = *record.last_good_version;
    fallback.wasm_hash = *record.last_good_hash;
    fallback.package_hash = *record.last_good_package_hash;
    // The older version passes through the same guard, so it too can be refused for interrupted
    // loads.
    auto manifest = guarded(fallback);
    if (!manifest) {
      diagnostics.push_back({id, std::string(k_diagnostic_extension_unavailable),
                             first_error + "; fallback failed: " + manifest.error()});
      continue;
    }
    // The copied record still describes the version that failed, so these fields are taken from
    // the manifest that did load.
    fallback.name = manifest->name;
    fallback.publisher = manifest->publisher;
    fallback.description = manifest->description;
    if (source) fallback.source_descriptor_json = manifest->source_descriptor_json;
    fallback.requested_permissions = permission_set_from_manifest(*manifest);
    // Grants can shrink here but not grow: with A and B granted and B and C requested, only B
    // remains.
    fallback.permissions = narrowed(fallback.permissions, fallback.requested_permissions);
    // The fallback is now the current version and has nothing older behind it. With these fields
    // empty, a later failure of this record is reported as unavailable and no further rollback is
    // tried.
    fallback.last_good_version.reset();
    fallback.last_good_hash.reset();
    fallback.last_good_package_hash.reset();
    fallback.diagnostic = first_error;

    auto saved = registry_save_fallback(registry.extensions_dir(), record, fallback);
    // This run uses the last good version whether or not the registry could record it.
    registry.replace_applied_record(fallback);
    // Reported although the extension now works, so that the failed update stays visible; a
    // failure to save the fallback is added to the text.
    diagnostics.push_back({id, std::string(k_diagnostic_update_rolled_back),
                           saved ? first_error : first_error + "; " + saved.error().display()});
  }
  return diagnostics;
}

}  // namespace corvane::extension_runtime
