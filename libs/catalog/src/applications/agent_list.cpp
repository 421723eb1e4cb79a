#include "corvane/catalog/applications/agent_list.hpp"

#include <algorithm>

#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::catalog {
namespace {

bool was_found(const agent_detection::AgentDetectionSnapshot& detection, std::string_view id) {
  const auto found = detection.find(std::string(id));
  return found != detection.end() &&
         found->second.kind == agent_detection::AgentProgramStatus::Kind::found;
}

// The descriptor id a binding was made under (the service accepts no other); empty when the
// binding's id has no agent prefix.
std::string_view bound_agent_id(const AgentProviderBinding& binding) {
  const std::string_view bound = binding.registry_id;
  if (!bound.starts_with(k_agent_provider_prefix)) return {};
  return bound.substr(k_agent_provider_prefix.size());
}

bool descriptors_equal(const AgentDescriptor& a, const AgentDescriptor& b) {
  return a.order == b.order && a.can_create_root == b.can_create_root && a.id == b.id &&
         a.display_name == b.display_name && a.display_name_key == b.display_name_key &&
         a.availability == b.availability &&
         platform::paths_equal(a.user_skills_path, b.user_skills_path) && a.icon == b.icon;
}

}  // namespace

bool agent_order_less(const AgentDescriptor& a, const AgentDescriptor& b) {
  if (a.order != b.order) return a.order < b.order;
  return a.id < b.id;
}

std::vector<AgentDescriptor> detected_agents_from(
    const SkillActionService& service, const agent_detection::AgentDetectionSnapshot& detection) {
  std::vector<AgentDescriptor> agents;
  for (const AgentProviderBinding& binding : service.agent_providers()) {
    // An agent whose program was not found is left out before its folders are looked at.
    if (!was_found(detection, bound_agent_id(binding))) continue;
    AgentDescriptor descriptor = binding.provider->skills_root(service.home());
    if (!descriptor.availability.available) continue;
    agents.push_back(std::move(descriptor));
  }
  std::stable_sort(agents.begin(), agents.end(), agent_order_less);
  return agents;
}

std::vector<AgentDescriptor> left_out_agents_from(
    const SkillActionService& service, const agent_detection::AgentDetectionSnapshot& detection) {
  std::vector<AgentDescriptor> agents;
  for (const AgentProviderBinding& binding : service.agent_providers()) {
    // An agent whose program was not found is left out before its folders are looked at.
    if (!was_found(detection, bound_agent_id(binding))) continue;
    AgentDescriptor descriptor = binding.provider->skills_root(service.home());
    if (descriptor.availability.available) continue;
    agents.push_back(std::move(descriptor));
  }
  std::stable_sort(agents.begin(), agents.end(), agent_order_less);
  return agents;
}

std::vector<AgentDescriptor> list_detected_agents(const SkillActionService& service) {
  return detected_agents_from(service, service.detector().detect());
}

std::vector<AgentDescriptor> select_target_agents(const std::vector<AgentDescriptor>& agents,
                                                  const std::optional<std::string>& agent_id) {
  if (!agent_id) return agents;
  std::vector<AgentDescriptor> selected;
  for (const AgentDescriptor& agent : agents) {
    if (agent.id == *agent_id) selected.push_back(agent);
  }
  return selected;
}

ActionResult<FoundAgent> find_agent(const SkillActionService& service, std::string_view agent_id) {
  for (const AgentProviderBinding& binding : service.agent_providers()) {
    // The service was made only with providers bound under their own descriptor's id, so the
    // others need not look at their folders to say they are not this agent.
    if (bound_agent_id(binding) != agent_id) continue;
    AgentDescriptor descriptor = binding.provider->skills_root(service.home());
    if (descriptor.id == agent_id) return FoundAgent{std::move(descriptor), &binding};
  }
  return std::unexpected(SkillsActionError::agent_not_found(std::string(agent_id)));
}

ActionResult<AgentDescriptor> find_agent_descriptor(const SkillActionService& service,
                                                    std::string_view agent_id) {
  return std::move(CORVANE_TRY(find_agent(service, agent_id)).descriptor);
}

bool agent_lists_equal(const std::vector<AgentDescriptor>& a,
                       const std::vector<AgentDescriptor>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), descriptors_equal);
}

}  // namespace corvane::catalog
