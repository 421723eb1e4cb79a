// Source-provider components: a source extension's component prepared once (identity checked
// against its descriptor) and run one export per request, with the source host interface
// bounded by the extension's declared roots and the run's read grant.
//
// Thread-safety: a SourceComponent is immutable and shared; runs on several threads at once
// each build their own store.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/extension_runtime/engine/export_runner.hpp"

namespace corvane::extension_runtime::adapter {

inline constexpr std::string_view k_bundled_source_id = "source.github";
inline constexpr std::string_view k_source_identity_differs =
    "source identity differs from manifest";

std::span<const engine::WorldExport> source_world_exports();

struct SourceComponent {
  SourceProviderDescriptor descriptor;
  ExtensionManifest manifest;
  std::filesystem::path home;                     // canonical when it could be made so
  std::vector<std::filesystem::path> read_roots;  // home joined with each file source root
  std::shared_ptr<const engine::PreparedComponent> component;
  bool file_grant = false;
  bool git_grant = false;
};

// The manifest's source descriptor as the registry validates it; the message on failure.
using SourceDescriptorCheck =
    std::function<base::MessageResult<SourceProviderDescriptor>(const ExtensionManifest&)>;

struct SourceLoadOptions {
  BundledArtefact bundled_wasm;         // empty: the program's built-in components
  BundledArtefact bundled_precompiled;  // empty: the program's built-in images
  // Empty: the descriptor text is read as one JSON object with availability "available".
  SourceDescriptorCheck validate_descriptor;
};

// The descriptor read and the component compiled, as `prepare_source_component` does, without
// running any of the component's code.
base::MessageResult<void> check_source_component(const ExtensionManifest& manifest,
                                                 std::span<const std::uint8_t> wasm,
                                                 const SourceLoadOptions& options = {});

base::MessageResult<std::shared_ptr<const SourceComponent>> prepare_source_component(
    ExtensionManifest manifest, std::span<const std::uint8_t> wasm,
    const std::filesystem::path& home, PermissionSet permissions,
    const SourceLoadOptions& options = {});

// One export run: the answer, or one error text for every failure (the export's own included).
base::MessageResult<std::string> run_source_export(const SourceComponent& component,
                                                   std::string_view operation,
                                                   std::string_view input, bool read_grant,
                                                   const engine::RunLimits& limits = {});
// With the read grant the extension was given.
base::MessageResult<std::string> call_source_provider_operation(const SourceComponent& component,
                                                                std::string_view operation,
                                                                std::string_view input);
// "plan-refresh" without any read grant, for exporting or restoring a saved source.
base::MessageResult<std::string> call_source_plan_refresh(const SourceComponent& component,
                                                          std::string_view input);
// Whether the extension may read `path` (compared as given).
bool source_extension_allows_path(const SourceComponent& component,
                                  const std::filesystem::path& path);

}  // namespace corvane::extension_runtime::adapter
