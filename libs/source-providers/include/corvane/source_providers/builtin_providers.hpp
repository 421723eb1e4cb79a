// The three built-in providers, each paired with its component id, in the order the registry
// registers them: agent-filesystem, local-directory, project-history.
//
// Building never fails: a home folder that cannot be canonicalised is held as given. The
// providers are immutable and shared between threads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::source_providers {

inline constexpr std::string_view k_agent_filesystem_component_id =
    "source-provider.agent-filesystem";
inline constexpr std::string_view k_local_directory_component_id =
    "source-provider.local-directory";
inline constexpr std::string_view k_project_history_component_id =
    "source-provider.project-history";

using AgentHistoryProviders =
    std::vector<std::shared_ptr<const extension_runtime::adapter::AgentHistoryProvider>>;
using SharedAgentHistoryProviders = std::shared_ptr<const AgentHistoryProviders>;

struct BuiltinSourceProvider {
  std::string component_id;
  SharedSourceProvider provider;
};

// `inactive_locators`: history locator ids of agent extensions that are installed but not
// active; `frozen_project_keys`: provider keys of saved project-history sources that carry such
// an id.
std::vector<BuiltinSourceProvider> build_builtin_source_providers(
    const std::filesystem::path& home, SharedAgentHistoryProviders history_providers,
    std::vector<extension_runtime::adapter::ExtensionAgent> agents,
    const std::vector<std::string>& inactive_locators,
    const std::vector<std::string>& frozen_project_keys);

}  // namespace corvane::source_providers
