// The entry check of one library skill in one agent: where the agent wants the skill's entry
// (asked of its adapter, under the name of an existing managed entry when the store records
// one), what the store records, what lies at the entry path, and the entry state rule's
// verdict. It reads only.
//
// Blocking; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/entry_rules.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"

namespace corvane::catalog {

struct AgentEntryCheck {
  AgentEntryPlan plan;
  AgentEntryAssessment assessment;
  std::optional<AgentApplicationRecord> application;
  EntryInspection inspection;
};

// AgentNotFound for an id no adapter has; Unavailable with the agent's own code when it is
// unavailable, or the adapter's code when it cannot plan the entry; StateFailed with the
// store's text. A skill whose name fails the entry name rule is not inspected.
ActionResult<AgentEntryCheck> check_agent_entry(const SkillActionService& service,
                                                const CenterSnapshot& center,
                                                std::string_view agent_id);

// The same check for an agent the caller has just found, with the skill's application record
// in that agent as the caller has just read it, so that neither is looked up twice.
ActionResult<AgentEntryCheck> check_found_agent_entry(
    const SkillActionService& service, const CenterSnapshot& center, const FoundAgent& agent,
    std::optional<AgentApplicationRecord> application);

}  // namespace corvane::catalog
