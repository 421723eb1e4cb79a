// The skills page's view: the agents it shows, every library skill planned over them in skill
// order, and the store's unfinished changes. Read-only and all or nothing: the first skill that
// cannot be planned fails the whole view. The built-in skills are added by the runtime facade.
//
// Blocking; any thread. The view as a whole is not a transaction; its revisions let a later
// request see that the state moved on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"

namespace corvane::catalog {

// One unfinished journaled change: operation id, kind and state.
using StorageIssue = persistence::UnfinishedMutation;

struct SkillsView {
  // The agents the skills were planned for, in agent order.
  std::vector<AgentDescriptor> agents;
  // In skill order.
  std::vector<SkillApplicationPlan> skills;
  std::vector<StorageIssue> storage_issues;
  std::uint64_t total = 0;
  // Agents whose program was found but whose skill folder cannot be managed (a folder on the
  // way is a symbolic link, or not a folder): left out of `agents`, each with the reason in
  // its availability and the folder it would use.
  std::vector<AgentDescriptor> left_out_agents;
};

// With an agent id, only that detected agent is shown (the first detected agent when it is
// not detected); without one, every detected agent.
ActionResult<SkillsView> build_skills_snapshot(const SkillActionService& service,
                                               const std::optional<std::string>& agent_id);

// Skill order: the bytes of the name key, then of the name, then of the id.
bool skill_order_less(const CenterSnapshot& a, const CenterSnapshot& b);

}  // namespace corvane::catalog
