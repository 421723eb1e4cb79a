// SkillActionService: what every skill action runs on, built once when the runtime is assembled
// and only read afterwards. It holds the state store's catalog and application batch ports, the
// agent adapters through which each agent says where its skills live, the agent detector, the
// user's home folder, the source providers by id, and the optional handles: the discovery
// service's source access, the source operation log and check commit port, the Git locator and
// the location revealer. An action that needs a handle the runtime lacks answers its own code.
//
// Assembly, in this order: `SkillActionService::create` (checks that every agent adapter is
// registered as "agent-provider." and its descriptor's id, each id once), then
// `index_source_providers` (the same for "source-provider." and each provider's descriptor id),
// then the optional handles (`with_source_access`, `with_source_operation_store`,
// `with_git_probe`, `with_location_revealer`). Either check failing fails the assembly.
//
// Thread-safety: after assembly the record is only read, from any number of threads; the ports,
// adapters, providers and the detector it shares are themselves callable from several threads.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/agent_detection/system_git.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/reveal/location_revealer.hpp"
#include "corvane/catalog/sources/discovery_source_access.hpp"
#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/source_providers/source_provider.hpp"

namespace corvane::catalog {

using persistence::CenterSnapshot;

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
      std::shared_ptr<const lifecycle::CatalogPort> catalog,
      std::shared_ptr<const lifecycle::ApplicationBatchPort> batch,
      std::vector<AgentProviderBinding> agent_providers,
      std::shared_ptr<agent_detection::AgentDetector> detector, std::filesystem::path home);

  // Each setter replaces the handle set before.
  SkillActionService& with_source_access(std::shared_ptr<const DiscoverySourceAccess> access);
  // The state store's operation log and check commit port, which source checks need.
  SkillActionService& with_source_operation_store(
      std::shared_ptr<const persistence::SourceOperationLog> log,
      std::shared_ptr<const lifecycle::SourceCheckCommitPort> commits);
  SkillActionService& with_git_probe(std::shared_ptr<agent_detection::SystemGitLocator> git);
  SkillActionService& with_location_revealer(std::shared_ptr<const LocationRevealer> revealer);
  // The clock that stamps source checks; the system clock unless a test sets another.
  SkillActionService& with_clock(std::shared_ptr<const base::Clock> clock);

  const std::vector<AgentProviderBinding>& agent_providers() const { return agent_providers_; }
  const std::filesystem::path& home() const { return home_; }
  const lifecycle::CatalogPort& catalog() const { return *catalog_; }
  const lifecycle::ApplicationBatchPort& batch() const { return *batch_; }
  agent_detection::AgentDetector& detector() const { return *detector_; }
  const SourceProviderIndex& source_providers() const { return source_providers_; }
  // Each none when the runtime has no such handle.
  agent_detection::SystemGitLocator* git_probe() const { return git_probe_.get(); }
  const DiscoverySourceAccess* source_access() const { return source_access_.get(); }
  const persistence::SourceOperationLog* operation_log() const { return operation_log_.get(); }
  const lifecycle::SourceCheckCommitPort* commit_port() const { return commit_port_.get(); }
  const LocationRevealer* location_revealer() const { return location_revealer_.get(); }
  const base::Clock& clock() const;

 private:
  friend ActionResult<SkillActionService> index_source_providers(
      SkillActionService service, const std::vector<SourceProviderBinding>& providers);

  SkillActionService() = default;

  std::vector<AgentProviderBinding> agent_providers_;
  std::filesystem::path home_;
  std::shared_ptr<const lifecycle::CatalogPort> catalog_;
  std::shared_ptr<const lifecycle::ApplicationBatchPort> batch_;
  std::shared_ptr<agent_detection::AgentDetector> detector_;
  SourceProviderIndex source_providers_;
  std::shared_ptr<const DiscoverySourceAccess> source_access_;
  std::shared_ptr<const persistence::SourceOperationLog> operation_log_;
  std::shared_ptr<const lifecycle::SourceCheckCommitPort> commit_port_;
  std::shared_ptr<agent_detection::SystemGitLocator> git_probe_;
  std::shared_ptr<const LocationRevealer> location_revealer_;
  std::shared_ptr<const base::Clock> clock_;
};

// The library skill with that id: StateFailed with the store's text, SkillNotFound when there is
// none.
ActionResult<CenterSnapshot> load_skill_center(const SkillActionService& service,
                                               const std::string& center_id);

// The path of the Git program the locator reports now; none without a locator or when it
// answers an error (the error is dropped).
std::optional<std::filesystem::path> current_git_path(const SkillActionService& service);

// Fills the service's source provider index, asking each provider's descriptor once.
ActionResult<SkillActionService> index_source_providers(
    SkillActionService service, const std::vector<SourceProviderBinding>& providers);

// The provider of that id (exact bytes), while its descriptor says it is available:
// "provider_not_found" for an unknown id, the descriptor's code and message when unavailable.
ActionResult<SharedSourceProvider> find_source_provider(const SkillActionService& service,
                                                        std::string_view provider_id);

}  // namespace corvane::catalog
