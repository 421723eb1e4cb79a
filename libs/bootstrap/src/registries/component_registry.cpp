/*
 * Builds a map from component id to the owner that provides it, and looks up owners in it.
 * build_component_registry fills the map in three passes, and a later pass overwrites what an
 * earlier one stored under the same id. agent_component_owner makes the pairs that the first pass
 * takes, while the startup contributions are built apart from the map.
 */
#include "corvane/bootstrap/registries/component_registry.hpp"

#include <array>
#include <utility>

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "corvane/source_providers/builtin_providers.hpp"

namespace corvane::bootstrap {
namespace {

namespace sp = source_providers;

struct FixedComponent {
  std::string_view component_id;
  std::string_view owner;
};

// The built-in modules' components; they win over any extension that names the same one.
constexpr std::array<FixedComponent, 5> k_fixed_components = {{
    {sp::k_agent_filesystem_component_id, "source.agent-filesystem"},
    {sp::k_local_directory_component_id, "source.local-directory"},
    {sp::k_project_history_component_id, "source.project-history"},
    {"startup-prerequisite.git", k_git_prerequisite_module},
    {"ui.startup.git-install", k_git_prerequisite_module},
}};

}  // namespace

AgentComponentOwner agent_component_owner(const extension_runtime::adapter::ExtensionAgent& agent) {
  return {agent.manifest().id, agent.identity().agent_id};
}

std::optional<std::string_view> ComponentRegistry::owner_of(std::string_view component_id) const {
  const auto found = entries_.find(component_id);
  if (found == entries_.end()) return std::nullopt;
  // The view points into the stored entry, so it must not be kept longer than the registry.
  return std::string_view(found->second);
}

ComponentRegistry build_component_registry(
    const std::vector<AgentComponentOwner>& loaded_agents,
    const std::vector<extension_runtime::ExtensionRecord>& listing) {
  ComponentRegistry registry;
  auto& entries = registry.entries_;
  for (const AgentComponentOwner& agent : loaded_agents) {
    for (std::string_view prefix :
         {k_history_locator_prefix, catalog::k_agent_provider_prefix, k_agent_invoker_prefix}) {
      // One entry per prefix: an agent with id "a1" gets three keys ending in "a1", all leading to
      // its extension id.
      entries.insert_or_assign(std::string(prefix) + agent.agent_id, agent.extension_id);
    }
  }
  for (const extension_runtime::ExtensionRecord& record : listing) {
    // Removed or disabled records are not filtered out, so their components still have a known
    // owner; a source record without a provider id gets no entry.
    if (record.capability != extension_runtime::k_capability_source_provider) continue;
    if (!record.provider_id) continue;
    entries.insert_or_assign(std::string(catalog::k_source_provider_prefix) + *record.provider_id,
                             record.id);
  }
  // This pass has to stay last, since insert_or_assign lets the later write win.
  for (const FixedComponent& fixed : k_fixed_components) {
    entries.insert_or_assign(std::string(fixed.component_id), std::string(fixed.owner));
  }
  return registry;
}

StartupContributions build_startup_contributions() {
  return StartupContributions{{std::string(k_git_install_contribution)}, {}};
}

}  // namespace corvane::bootstrap
