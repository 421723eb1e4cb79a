// The source-provider registry: every provider a source can be served by, in the order they are
// registered, and the agent content providers of the loaded agent extensions.
//
// The order: the three built-in providers (agent filesystem, local directory, project history);
// one provider per loaded source-provider extension, in load order; one placeholder per source
// extension that is registered but not loaded, in listing order, describing it as unavailable
// and why (removed, could not be loaded, disabled), so that its saved sources stay listed and
// every operation on them fails cleanly; the built-in Skills provider last. Each is bound as
// "source-provider." + its descriptor's id. The provider indexes that take the list refuse a
// binding that is not its provider's id and an id bound twice.
//
// Built once per runtime on the assembly thread; the providers are immutable and shared by
// every thread afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/agent_detection/system_git.hpp"
#include "corvane/bootstrap/service_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/contracts/registry_state.hpp"
#include "corvane/extension_runtime/registry/host_loading.hpp"
#include "corvane/platform/process/process_owner.hpp"
#include "corvane/source_providers/git/git_repository_cache.hpp"

namespace corvane::bootstrap {

struct SourceProviderRegistryInputs {
  explicit SourceProviderRegistryInputs(platform::ProcessOwner host)
      : process_host(std::move(host)) {}

  std::filesystem::path home;
  // The data folder; the source extensions' Git cache is its "git-cache".
  std::filesystem::path store_root;
  platform::ProcessOwner process_host;
  std::shared_ptr<agent_detection::SystemGitLocator> git;
  source_providers::GitRemoteSettings git_remote_settings;
  // In load order.
  std::vector<std::shared_ptr<const extension_runtime::adapter::ExtensionAgent>> agents;
  // In load order.
  std::vector<extension_runtime::SharedSourceComponent> source_extensions;
  // The extension registry's records, in listing order.
  std::vector<extension_runtime::ExtensionRecord> listing;
  // Agent ids of registered agent extensions that are not loaded, and the provider keys of the
  // project-history sources they freeze.
  std::vector<std::string> inactive_agent_ids;
  std::vector<std::string> frozen_project_keys;
};

struct SourceProviderRegistry {
  // "source-provider.<id>", in registration order.
  std::vector<catalog::SourceProviderBinding> providers;
  // "agent-provider.<agent id>", in load order.
  std::vector<catalog::AgentProviderBinding> agent_providers;
};

// Fails only when an unloaded source extension's saved descriptor cannot be read:
// "extension_state_invalid" with the reader's message.
std::expected<SourceProviderRegistry, ServiceError> build_source_provider_registry(
    const SourceProviderRegistryInputs& inputs);

// The provider list the front end is shown: every descriptor but the built-in Skills
// provider's, in the given order.
std::vector<extension_runtime::SourceProviderDescriptor> listed_provider_descriptors(
    std::vector<extension_runtime::SourceProviderDescriptor> descriptors);

}  // namespace corvane::bootstrap
