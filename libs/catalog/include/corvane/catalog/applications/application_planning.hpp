// A library skill planned over agents: for each agent the entry state the user sees, with the
// revision of that one line, and for the skill the summary over all lines with the revision a
// later request must carry back. It reads only; a plan is a snapshot of moving state, which
// the revisions let a request detect.
//
// Per skill and agent the plan asks the adapters at most twice for their descriptors, reads the
// application record twice and the entry name once, asks for one entry plan, one inspection,
// and (only for an unmanaged folder at the entry path) one content scan and one stored hash.
//
// Blocking; any thread.
#pragma once

#include <optional>
#include <vector>

#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/applications/entry_check.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"

namespace corvane::catalog {

// The line of agent `agent` (as the caller shows it); an agent that is unavailable now, or a
// skill name that fails the entry name rule, gives the unavailable state rather than an error.
ActionResult<AgentApplicationPlan> plan_agent_application(const SkillActionService& service,
                                                          const CenterSnapshot& center,
                                                          const AgentDescriptor& agent);

// One line per agent in list order; the first failing agent fails the whole plan.
ActionResult<SkillApplicationPlan> plan_skill_application(
    const SkillActionService& service, const CenterSnapshot& center,
    const std::vector<AgentDescriptor>& agents);

// A plan with the entry check each line was judged on, in list order: none for an agent that
// was unavailable or a name that failed the entry name rule, whose lines are judged unchecked.
struct CheckedSkillApplicationPlan {
  SkillApplicationPlan plan;
  std::vector<std::optional<AgentEntryCheck>> checks;
};

ActionResult<CheckedSkillApplicationPlan> plan_skill_application_with_checks(
    const SkillActionService& service, const CenterSnapshot& center,
    const std::vector<AgentDescriptor>& agents);

}  // namespace corvane::catalog
