/*
 * Builds the list of source providers, each under its registry id, and a second list of the loaded
 * agents under their agent provider ids. Built-in providers come first, then the loaded source
 * extensions, then placeholders for listed source extensions that did not load, then the bundled
 * skills provider. One listing record with a descriptor that cannot be parsed fails the whole
 * build.
 */
#include "corvane/bootstrap/registries/source_provider_registry.hpp"

#include <set>
#include <utility>

#include "corvane/bootstrap/registries/builtin_skills_provider.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/source_providers/builtin_providers.hpp"
#include "corvane/source_providers/git/git_access.hpp"
#include "corvane/source_providers/wasm_source/wasm_source_provider.hpp"

namespace corvane::bootstrap {
namespace {

namespace ext = extension_runtime;
namespace sp = source_providers;

constexpr std::string_view k_extension_state_invalid = "extension_state_invalid";

// The component registry forms its source keys from the same prefix, so the two must change
// together for an id to be found in both.
std::string provider_binding(std::string_view provider_id) {
  return std::string(catalog::k_source_provider_prefix) + std::string(provider_id);
}

// Removed is told first: a removed record may still be marked enabled.
std::string_view unavailable_reason(const ext::ExtensionRecord& record) {
  if (record.removed) return sp::k_source_extension_removed;
  // The caller asks only about records that are not among the loaded extensions, so an enabled one
  // here is one whose load gave no provider.
  if (record.enabled) return sp::k_source_extension_not_loaded;
  return sp::k_source_extension_disabled;
}

}  // namespace

std::expected<SourceProviderRegistry, ServiceError> build_source_provider_registry(
    const SourceProviderRegistryInputs& inputs) {
  SourceProviderRegistry registry;

  auto history = std::make_shared<sp::AgentHistoryProviders>();
  // The history list shares the loaded agents by pointer, but the built-in builder also takes
  // agents by value, so each is copied once.
  std::vector<ext::adapter::ExtensionAgent> agent_copies;
  for (const auto& agent : inputs.agents) {
    history->push_back(agent);
    agent_copies.push_back(*agent);
  }
  for (auto& builtin :
       sp::build_builtin_source_providers(inputs.home, std::move(history), std::move(agent_copies),
                                          inputs.inactive_agent_ids, inputs.frozen_project_keys)) {
    registry.providers.push_back({std::move(builtin.component_id), std::move(builtin.provider)});
  }

  // Every extension provider and placeholder shares one Git cache.
  const sp::GitAccessContext git{inputs.store_root / sp::k_git_cache_directory, inputs.git,
                                 inputs.process_host, inputs.git_remote_settings};

  std::set<std::string, std::less<>> loaded_ids;
  // The manifest id is what a listing record's id is compared with below; the registry id is
  // formed from the descriptor's id instead.
  for (const auto& extension : inputs.source_extensions) loaded_ids.insert(extension->manifest.id);
  for (const auto& extension : inputs.source_extensions) {
    registry.providers.push_back({provider_binding(extension->descriptor.id),
                                  sp::WasmSourceProvider::from_component(extension, git)});
  }

  for (const ext::ExtensionRecord& record : inputs.listing) {
    if (record.capability != ext::k_capability_source_provider) continue;
    // A loaded extension already has its real provider, and a placeholder would add a second entry
    // for it.
    if (loaded_ids.contains(record.id)) continue;
    auto descriptor = ext::parse_source_descriptor_json(record);
    if (!descriptor) {
      return std::unexpected(ServiceError::coded(std::string(k_extension_state_invalid),
                                                 std::move(descriptor.error())));
    }
    // Read before the descriptor is moved into the placeholder.
    std::string binding = provider_binding(descriptor->id);
    registry.providers.push_back(
        {std::move(binding), std::make_shared<const sp::UnavailableSourceProvider>(
                                 std::move(*descriptor), git, unavailable_reason(record))});
  }

  registry.providers.push_back({provider_binding(k_bundled_skills_provider),
                                std::make_shared<const BuiltinSkillsProvider>()});

  for (const auto& agent : inputs.agents) {
    registry.agent_providers.push_back(
        {std::string(catalog::k_agent_provider_prefix) + agent->identity().agent_id, agent});
  }
  return registry;
}

std::vector<ext::SourceProviderDescriptor> listed_provider_descriptors(
    std::vector<ext::SourceProviderDescriptor> descriptors) {
  // Removes the bundled skills provider's descriptor; the others keep their order.
  std::erase_if(descriptors, [](const ext::SourceProviderDescriptor& descriptor) {
    return descriptor.id == k_bundled_skills_provider;
  });
  return descriptors;
}

}  // namespace corvane::bootstrap
