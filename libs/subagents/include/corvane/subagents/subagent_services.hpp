// SubagentServices: everything the subagent operations reach, built once when the runtime is
// assembled: the content interface of every loaded agent extension, the user's home, the state
// store's ports, the agent program detector and, for description drafting, the shared agent
// runner.
//
// Thread-safety: built and given its runner on one thread at assembly, then only read; every
// member is shared and safe to call from several threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/agent_detection/agent_runner.hpp"
#include "corvane/extension_runtime/adapter/agent_providers.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/subagents/subagent_port.hpp"

namespace corvane::subagents {

using extension_runtime::adapter::AgentContentProvider;
using extension_runtime::adapter::AgentDescriptor;
using AgentProviders = std::vector<std::shared_ptr<const AgentContentProvider>>;

class SubagentServices {
 public:
  // `providers` in registration order, one per enabled agent extension; the three ports are
  // interfaces of one state store.
  SubagentServices(AgentProviders providers, std::filesystem::path home,
                   std::shared_ptr<const lifecycle::CatalogPort> catalog,
                   std::shared_ptr<const lifecycle::ApplicationBatchPort> applications,
                   std::shared_ptr<lifecycle::SubagentPort> subagents,
                   std::shared_ptr<agent_detection::AgentDetector> detector);

  const AgentProviders& providers() const { return providers_; }
  const std::filesystem::path& home() const { return home_; }
  const lifecycle::CatalogPort& catalog() const { return *catalog_; }
  const lifecycle::ApplicationBatchPort& applications() const { return *applications_; }
  lifecycle::SubagentPort& subagent_port() const { return *subagents_; }
  agent_detection::AgentDetector& detector() const { return *detector_; }

  // The runner of description drafts; none until assembly installs one.
  agent_detection::AgentRunner* agent_runner() const { return runner_.get(); }
  // Installs the shared runner, releasing any runner held before. Used once at assembly.
  void set_agent_runner(std::shared_ptr<agent_detection::AgentRunner> runner);

 private:
  AgentProviders providers_;
  std::filesystem::path home_;
  std::shared_ptr<const lifecycle::CatalogPort> catalog_;
  std::shared_ptr<const lifecycle::ApplicationBatchPort> applications_;
  std::shared_ptr<lifecycle::SubagentPort> subagents_;
  std::shared_ptr<agent_detection::AgentDetector> detector_;
  std::shared_ptr<agent_detection::AgentRunner> runner_;
};

// The first provider whose descriptor for the services' home has the id, with that descriptor.
struct AgentProviderMatch {
  const AgentContentProvider* provider = nullptr;
  AgentDescriptor descriptor;
};
std::optional<AgentProviderMatch> find_agent_provider(const SubagentServices& services,
                                                      std::string_view agent_id);

}  // namespace corvane::subagents
