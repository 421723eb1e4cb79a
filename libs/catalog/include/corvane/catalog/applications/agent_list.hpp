// The agents the skill actions work with: those whose program the detector found and whose
// adapter says they are available, ordered by `order` and then by the bytes of their id (a
// proper prefix first); the selection of the agents a request names; and the lookup of one
// agent's adapter by id.
//
// Every descriptor is asked of the adapter anew (nothing is cached). Blocking; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"

namespace corvane::catalog {

// Asks the detector once, then every adapter once.
std::vector<AgentDescriptor> list_detected_agents(const SkillActionService& service);
// The same from a detection already made.
std::vector<AgentDescriptor> detected_agents_from(
    const SkillActionService& service, const agent_detection::AgentDetectionSnapshot& detection);

// The agents whose program was found but whose adapter says they are unavailable (their skill
// folder cannot be managed), in agent order, each with that reason.
std::vector<AgentDescriptor> left_out_agents_from(
    const SkillActionService& service, const agent_detection::AgentDetectionSnapshot& detection);

// All of them when no id is given, else those whose id is that id, in list order.
std::vector<AgentDescriptor> select_target_agents(const std::vector<AgentDescriptor>& agents,
                                                  const std::optional<std::string>& agent_id);

// The first adapter whose descriptor has that id, with the adapter, for the service's home;
// detection and availability do not matter here.
struct FoundAgent {
  AgentDescriptor descriptor;
  const AgentProviderBinding* binding = nullptr;
};
ActionResult<FoundAgent> find_agent(const SkillActionService& service, std::string_view agent_id);
// AgentNotFound when no adapter has the id.
ActionResult<AgentDescriptor> find_agent_descriptor(const SkillActionService& service,
                                                    std::string_view agent_id);

// Agent order: `order`, then the id's bytes.
bool agent_order_less(const AgentDescriptor& a, const AgentDescriptor& b);

// Same length and, index by index, the same descriptors (skill folders compared as paths).
bool agent_lists_equal(const std::vector<AgentDescriptor>& a,
                       const std::vector<AgentDescriptor>& b);

}  // namespace corvane::catalog
