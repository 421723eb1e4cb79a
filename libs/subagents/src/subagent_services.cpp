/*
 * Bundles the providers, home folder and ports that subagent operations share, and finds the
 * provider for an agent id.
 */
#include "corvane/subagents/subagent_services.hpp"

namespace corvane::subagents {

SubagentServices::SubagentServices(
    AgentProviders providers, std::filesystem::path home,
    std::shared_ptr<const lifecycle::CatalogPort> catalog,
    std::shared_ptr<const lifecycle::ApplicationBatchPort> applications,
    std::shared_ptr<lifecycle::SubagentPort> subagents,
    std::shared_ptr<agent_detection::AgentDetector> detector)
    : providers_(std::move(providers)),
      home_(std::move(home)),
      catalog_(std::move(catalog)),
      applications_(std::move(applications)),
      subagents_(std::move(subagents)),
      detector_(std::move(detector)) {}

// The runner is not a constructor argument, so it has to be handed over afterwards; a second call
// replaces the first one.
void SubagentServices::set_agent_runner(std::shared_ptr<agent_detection::AgentRunner> runner) {
  runner_ = std::move(runner);
}

// Asks the providers in order for a fresh descriptor, and the first with the wanted id wins.
std::optional<AgentProviderMatch> find_agent_provider(const SubagentServices& services,
                                                      std::string_view agent_id) {
  for (const auto& provider : services.providers()) {
    AgentDescriptor descriptor = provider->skills_root(services.home());
    // The provider pointer is borrowed, so a match must not outlive the provider it points to.
    if (descriptor.id == agent_id) return AgentProviderMatch{provider.get(), std::move(descriptor)};
  }
  return std::nullopt;
}

}  // namespace corvane::subagents
