/*
 * Builds the built-in source providers and pairs each with its component id, handing all of them
 * the same home path.
 */
#include "corvane/source_providers/builtin_providers.hpp"

#include <utility>

#include "corvane/source_providers/agents/agent_filesystem_provider.hpp"
#include "corvane/source_providers/history/project_history_provider.hpp"
#include "corvane/source_providers/local/local_directory_provider.hpp"

namespace corvane::source_providers {

std::vector<BuiltinSourceProvider> build_builtin_source_providers(
    const std::filesystem::path& home, SharedAgentHistoryProviders history_providers,
    std::vector<extension_runtime::adapter::ExtensionAgent> agents,
    const std::vector<std::string>& inactive_locators,
    const std::vector<std::string>& frozen_project_keys) {
  std::vector<BuiltinSourceProvider> providers;
  providers.reserve(3);
  // The agents are moved into this provider, so the parameter must not be used further down. The
  // order of the entries is the order callers receive.
  providers.push_back({std::string(k_agent_filesystem_component_id),
                       std::make_shared<const AgentFilesystemProvider>(home, std::move(agents))});
  providers.push_back({std::string(k_local_directory_component_id),
                       std::make_shared<const LocalDirectoryProvider>(home)});
  // The inactive locators and frozen project keys concern project history alone; the agent
  // provider works out what is frozen from its own agents.
  providers.push_back(
      {std::string(k_project_history_component_id),
       std::make_shared<const ProjectHistoryProvider>(home, std::move(history_providers),
                                                      inactive_locators, frozen_project_keys)});
  return providers;
}

}  // namespace corvane::source_providers
