/*
 * Connects extension loading to the adapters, supplying the embedded components and precompiled
 * images of the built-ins. The option builders set lookups by extension id. The preparers, the
 * check and the trial each wrap an adapter call in a closure that owns its options, so it can be
 * kept after the function that made it has returned. The two load functions at the end pass such a
 * preparer to the loading templates.
 */
#include "corvane/extension_runtime/registry/host_loading.hpp"

#include "corvane/extension_runtime/registry/bundled_extensions.hpp"

namespace corvane::extension_runtime {
namespace {

// Changes the element type only: the span refers to the same bytes and owns nothing, which works
// because the bundled bytes last as long as the program. A missing artifact stays nullopt and does
// not become an empty span.
std::optional<std::span<const std::uint8_t>> as_bytes(std::optional<std::string_view> bytes) {
  if (!bytes) return std::nullopt;
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                       bytes->size());
}

std::optional<std::span<const std::uint8_t>> bundled_wasm_bytes(std::string_view id) {
  return as_bytes(bundled_component_wasm(id));
}

std::optional<std::span<const std::uint8_t>> bundled_image_bytes(std::string_view id) {
  return as_bytes(bundled_precompiled_component(id));
}

}  // namespace

adapter::AgentLoadOptions bundled_agent_load_options() {
  adapter::AgentLoadOptions options;
  options.bundled_wasm = bundled_wasm_bytes;
  options.bundled_precompiled = bundled_image_bytes;
  return options;
}

adapter::SourceLoadOptions bundled_source_load_options() {
  adapter::SourceLoadOptions options;
  options.bundled_wasm = bundled_wasm_bytes;
  options.bundled_precompiled = bundled_image_bytes;
  // Gives a descriptor error the form of a manifest error, so "no host" comes out as
  // "invalid_manifest: no host".
  options.validate_descriptor = [](const ExtensionManifest& manifest) {
    auto descriptor = validate_source_descriptor(manifest);
    if (!descriptor) {
      return base::MessageResult<SourceProviderDescriptor>(
          std::unexpected(PackageError::invalid_manifest(descriptor.error()).display()));
    }
    return descriptor;
  };
  return options;
}

ExtensionPreparer<adapter::ExtensionAgent> agent_extension_preparer(
    adapter::AgentLoadOptions options) {
  return [options = std::move(options)](
             ExtensionManifest manifest, std::span<const std::uint8_t> wasm,
             const std::filesystem::path& home,
             PermissionSet permissions) -> base::MessageResult<adapter::ExtensionAgent> {
    // The manifest belongs to this one call and can be moved on, while the captured options are
    // const and serve every later call too.
    auto agent =
        adapter::load_agent_extension(std::move(manifest), wasm, home, permissions, options);
    if (!agent) return std::unexpected(agent.error().display());
    return std::move(*agent);
  };
}

ExtensionPreparer<SharedSourceComponent> source_extension_preparer(
    adapter::SourceLoadOptions options) {
  return [options = std::move(options)](
             ExtensionManifest manifest, std::span<const std::uint8_t> wasm,
             const std::filesystem::path& home,
             PermissionSet permissions) -> base::MessageResult<SharedSourceComponent> {
    // This adapter call already reports its errors as text, so its result is passed on unchanged.
    return adapter::prepare_source_component(std::move(manifest), wasm, home, permissions, options);
  };
}

SourceComponentCheck source_component_check(adapter::SourceLoadOptions options) {
  return [options = std::move(options)](const ExtensionManifest& manifest,
                                        std::span<const std::uint8_t> wasm) {
    return adapter::check_source_component(manifest, wasm, options);
  };
}

// Runs the same preparation as a real load but lets go of the prepared component on return,
// keeping only success or the error text.
SourceTrialPreparer source_trial_preparer(adapter::SourceLoadOptions options) {
  return [options = std::move(options)](const ExtensionManifest& manifest,
                                        std::span<const std::uint8_t> wasm,
                                        const std::filesystem::path& home,
                                        PermissionSet permissions) -> base::MessageResult<void> {
    auto prepared = adapter::prepare_source_component(manifest, wasm, home, permissions, options);
    if (!prepared) return std::unexpected(prepared.error());
    return {};
  };
}

LoadedExtensions<adapter::ExtensionAgent> load_agent_extensions(ExtensionRegistry& registry,
                                                                const std::filesystem::path& home) {
  // The explicit template argument selects the template of the same name, so this call does not
  // recurse.
  return load_agent_extensions<adapter::ExtensionAgent>(registry, home, agent_extension_preparer());
}

LoadedExtensions<SharedSourceComponent> load_source_extensions(ExtensionRegistry& registry,
                                                               const std::filesystem::path& home) {
  // Selects the template as the agent version does, with the shared component as the loaded type.
  return load_source_extensions<SharedSourceComponent>(registry, home, source_extension_preparer());
}

}  // namespace corvane::extension_runtime
