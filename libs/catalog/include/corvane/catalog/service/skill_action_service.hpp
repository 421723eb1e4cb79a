// SkillActionService: what every skill action runs on, built once when the runtime is assembled
// and only read afterwards. It holds the state store's catalog and application batch ports, the
// agent adapters through which each agent says where its skills live, the agent detector, the
// user's home folder, the source providers by id and the optional Git locator.
//
// Assembly, in this order: `SkillActionService::create` (checks that every agent adapter is
// registered as "agent-provider." and its descriptor's id, each id once), then
// `index_source_providers` (the same for "source-provider." and each provider's descriptor id),
// then the optional handles (`with_git_probe`). Either check failing fails the assembly.
//
// Thread-safety: after assembly the record is only read, from any number of threads; the ports,
// adapters, providers and the detector it shares are themselves callable from several threads.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/persistence/lifecycle/application_batch_port.hpp"
#include "corvane/persistence/lifecycle/catalog_port.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_agent_provider_prefix = "agent-provider.";
inline constexpr std::string_view k_source_provider_prefix = "source-provider.";
inline constexpr std::string_view k_provider_not_found = "provider_not_found";

using SharedAgentContentProvider =
    std::shared_ptr<const extension_runtime::adapter::AgentContentProvider>;
using source_providers::SharedSourceProvider;

// An agent adapter as the registry lists it: "agent-provider.<agent id>" and the adapter.
struct AgentProviderBinding {
  std::string registry_id;
  SharedAgentContentProvider provider;
};

// A source provider as the registry lists it: "source-provider.<provider id>" and the provider.
struct SourceProviderBinding {
  std::string registry_id;
  SharedSourceProvider provider;
};

// Provider id (its descriptor's id, without prefix) to provider, in byte order of the ids.
using SourceProviderIndex = std::map<std::string, SharedSourceProvider, std::less<>>;

class SkillActionService {
 public:
  // Asks each adapter for its descriptor once, in list order; the first adapter bound under
  // another id, or a second one with the same descriptor id, fails with StateFailed.
  static ActionResult<SkillActionService> create(
      std::shared_ptr<const persistence::CatalogPort> catalog,
      std::shared_ptr<const persistence::ApplicationBatchPort> batch,
      std::vector<AgentProviderBinding> agent_providers,
      std::shared_ptr<agent_detection::AgentDetector> detector, std::filesystem::path home);

  // Replaces any locator set before.
  SkillActionService& with_git_probe(std::shared_ptr<agent_detection::SystemGitLocator> git);

  const std::vector<AgentProviderBinding>& agent_providers() const { return agent_providers_; }
  const std::filesystem::path& home() const { return home_; }
  const persistence::CatalogPort& catalog() const { return *catalog_; }
  const persistence::ApplicationBatchPort& batch() const { return *batch_; }
  agent_detection::AgentDetector& detector() const { return *detector_; }
  const SourceProviderIndex& source_providers() const { return source_providers_; }
  // None when the runtime has no Git locator.
  agent_detection::SystemGitLocator* git_probe() const { return git_probe_.get(); }

 private:
  friend ActionResult<SkillActionService> index_source_providers(
      SkillActionService service, const std::vector<SourceProviderBinding>& providers);

  SkillActionService() = default;

  std::vector<AgentProviderBinding> agent_providers_;
  std::filesystem::path home_;
  std::shared_ptr<const persistence::CatalogPort> catalog_;
  std::shared_ptr<const persistence::ApplicationBatchPort> batch_;
  std::shared_ptr<agent_detection::AgentDetector> detector_;
  SourceProviderIndex source_providers_;
  std::shared_ptr<agent_detection::SystemGitLocator> git_probe_;
};

// Fills the service's source provider index, asking each provider's descriptor once.
ActionResult<SkillActionService> index_source_providers(
    SkillActionService service, const std::vector<SourceProviderBinding>& providers);

// The provider of that id (exact bytes), while its descriptor says it is available:
// "provider_not_found" for an unknown id, the descriptor's code and message when unavailable.
ActionResult<SharedSourceProvider> find_source_provider(const SkillActionService& service,
                                                        std::string_view provider_id);

}  // namespace corvane::catalog
