// The preflight of a skill application request: whether the request still describes the state
// the user saw, and what the store must do in each requested agent. The skill is planned once
// before and once after the agents are examined, so a change made while the preflight reads is
// refused instead of planned on mixed state. It reads only.
//
// Blocking; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/catalog/applications/entry_check.hpp"
#include "corvane/persistence/records/application_plan.hpp"

namespace corvane::catalog {

using persistence::ApplicationPlan;
using persistence::SameContentAdoption;

inline constexpr std::string_view k_action_unavailable = "action_unavailable";

// One requested agent: its entry check, what the store must do there, and for an adoption the
// identity and content hash of the folder that is taken over.
struct AgentApplicationTarget {
  AgentEntryCheck check;
  std::optional<SameContentAdoption> adoption;
  ApplicationPlan plan;
};

// The targets in the order of `agents`; the first refused agent ends the preflight.
ActionResult<std::vector<AgentApplicationTarget>> check_application_preflight(
    const SkillActionService& service, const CenterSnapshot& center,
    const std::vector<AgentDescriptor>& agents, const SkillApplicationRequest& request);

ActionResult<AgentApplicationTarget> plan_agent_application_target(
    const SkillActionService& service, const CenterSnapshot& center, const AgentDescriptor& agent,
    SkillApplicationCommand command);

// The same on an entry check already made for this skill and agent.
ActionResult<AgentApplicationTarget> plan_agent_application_target(
    const SkillActionService& service, const CenterSnapshot& center, const AgentDescriptor& agent,
    SkillApplicationCommand command, AgentEntryCheck check);

// The folder at the entry, when it holds exactly the skill's stored content.
ActionResult<std::optional<SameContentAdoption>> check_adoptable_entry(
    const SkillActionService& service, const CenterSnapshot& center, const AgentEntryCheck& check);

// What disabling does with the entry: nothing (no relation), remove the application and the
// entry when it is physically there (the flag), or the refusal "agent_unavailable".
struct NoRemovalChange {};
using RemovalFlag = std::variant<NoRemovalChange, bool, std::string>;
RemovalFlag removal_flag_of_assessment(const AgentEntryAssessment& assessment);

}  // namespace corvane::catalog
