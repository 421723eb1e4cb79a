// Loading the extensions the registry names: finding each record's manifest and component (the
// built-in ones inside the program, an installed one in its package file), proving they are the
// ones the record describes, and handing them to the extension host to prepare. At start-up,
// every active record of one capability is loaded in id order; one that fails is left out with
// a diagnostic, and an updated extension that fails falls back to the last version that worked.
//
// The host's preparation step is a port (`ExtensionPreparer`), so the registry does not depend
// on how components are run. The loaders never fail as a whole. Run on the runtime assembly
// thread; they take "registry.lock" only to read and to save a roll-back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/registry_store.hpp"

namespace corvane::extension_runtime {

inline constexpr std::string_view k_diagnostic_registry_unavailable =
    "extension_registry_unavailable";
inline constexpr std::string_view k_diagnostic_extension_unavailable = "extension_unavailable";
inline constexpr std::string_view k_diagnostic_update_rolled_back = "extension_update_rolled_back";

struct ExtensionLoadDiagnostic {
  std::string subject;  // the extension id, or "registry"
  std::string code;
  std::string message;

  friend bool operator==(const ExtensionLoadDiagnostic&, const ExtensionLoadDiagnostic&) = default;
};

// Prepares one extension from its manifest, its component bytes (valid during the call), the
// user's home folder and the permissions granted to it; the error is the failure's display text.
template <typename Loaded>
using ExtensionPreparer = std::function<base::MessageResult<Loaded>(
    ExtensionManifest manifest, std::span<const std::uint8_t> wasm,
    const std::filesystem::path& home, PermissionSet permissions)>;

// A record's manifest and component, checked against the record.
struct RecordArtifacts {
  ExtensionManifest manifest;
  std::string wasm;

  std::span<const std::uint8_t> wasm_bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(wasm.data()), wasm.size()};
  }
};

// "packages/<id>/<version>-<wasmHash>/extension.cvnx" below the extensions folder.
std::filesystem::path installed_package_path(const std::filesystem::path& extensions_dir,
                                             const ExtensionRecord& record);

base::MessageResult<RecordArtifacts> resolve_agent_record(const ExtensionRegistry& registry,
                                                          const ExtensionRecord& record);
base::MessageResult<RecordArtifacts> resolve_source_record(const ExtensionRegistry& registry,
                                                           const ExtensionRecord& record);

template <typename Loaded>
struct LoadedRecord {
  Loaded extension;
  ExtensionManifest manifest;
};

template <typename Agent>
base::MessageResult<LoadedRecord<Agent>> load_agent_record(
    const ExtensionRegistry& registry, const ExtensionRecord& record,
    const std::filesystem::path& home, const ExtensionPreparer<Agent>& prepare) {
  RecordArtifacts artifacts = CORVANE_TRY(resolve_agent_record(registry, record));
  ExtensionManifest manifest = artifacts.manifest;
  Agent agent = CORVANE_TRY(
      prepare(std::move(artifacts.manifest), artifacts.wasm_bytes(), home, record.permissions));
  return LoadedRecord<Agent>{std::move(agent), std::move(manifest)};
}

template <typename Source>
base::MessageResult<LoadedRecord<Source>> load_source_record(
    const ExtensionRegistry& registry, const ExtensionRecord& record,
    const std::filesystem::path& home, const ExtensionPreparer<Source>& prepare) {
  RecordArtifacts artifacts = CORVANE_TRY(resolve_source_record(registry, record));
  ExtensionManifest manifest = artifacts.manifest;
  Source source = CORVANE_TRY(
      prepare(std::move(artifacts.manifest), artifacts.wasm_bytes(), home, record.permissions));
  return LoadedRecord<Source>{std::move(source), std::move(manifest)};
}

// Loads one record and, on success, keeps what it loaded; answers the manifest it loaded from.
using RecordLoader =
    std::function<base::MessageResult<ExtensionManifest>(const ExtensionRecord& record)>;

// The start-up steps shared by both capabilities: every active record of `capability`, in id
// order, through `load`, with the roll-back to the last good version. `source` says whether the
// rolled-back record takes the manifest's source descriptor too.
std::vector<ExtensionLoadDiagnostic> load_registered_extensions(ExtensionRegistry& registry,
                                                                std::string_view capability,
                                                                bool source,
                                                                const RecordLoader& load);

template <typename Loaded>
struct LoadedExtensions {
  std::vector<Loaded> extensions;  // registry id order
  std::vector<ExtensionLoadDiagnostic> diagnostics;
};

template <typename Agent>
LoadedExtensions<Agent> load_agent_extensions(ExtensionRegistry& registry,
                                              const std::filesystem::path& home,
                                              const ExtensionPreparer<Agent>& prepare) {
  LoadedExtensions<Agent> out;
  out.diagnostics = load_registered_extensions(
      registry, k_capability_agent, false,
      [&](const ExtensionRecord& record) -> base::MessageResult<ExtensionManifest> {
        auto loaded = CORVANE_TRY(load_agent_record(registry, record, home, prepare));
        out.extensions.push_back(std::move(loaded.extension));
        return std::move(loaded.manifest);
      });
  return out;
}

template <typename Source>
LoadedExtensions<Source> load_source_extensions(ExtensionRegistry& registry,
                                                const std::filesystem::path& home,
                                                const ExtensionPreparer<Source>& prepare) {
  LoadedExtensions<Source> out;
  out.diagnostics = load_registered_extensions(
      registry, k_capability_source_provider, true,
      [&](const ExtensionRecord& record) -> base::MessageResult<ExtensionManifest> {
        auto loaded = CORVANE_TRY(load_source_record(registry, record, home, prepare));
        out.extensions.push_back(std::move(loaded.extension));
        return std::move(loaded.manifest);
      });
  return out;
}

}  // namespace corvane::extension_runtime
