/*
 * Gathers all that is known about one skill's entry at one agent: where it should be, whether an
 * application is recorded, what is on disk, and the assessment made from these. The first function
 * finds the agent and loads the record, and the second does the rest for callers that already have
 * both.
 */
#include "corvane/catalog/applications/entry_check.hpp"

#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/errors/port_results.hpp"

namespace corvane::catalog {

ActionResult<AgentEntryCheck> check_agent_entry(const SkillActionService& service,
                                                const CenterSnapshot& center,
                                                std::string_view agent_id) {
  const FoundAgent agent = CORVANE_TRY(find_agent(service, agent_id));
  if (!agent.descriptor.availability.available) {
    // The record is not loaded because the call below returns the agent's own error before it
    // looks at the application.
    return check_found_agent_entry(service, center, agent, std::nullopt);
  }
  auto application = CORVANE_TRY(
      state_read(service.batch().load_agent_application(center.id, agent.descriptor.id)));
  return check_found_agent_entry(service, center, agent, std::move(application));
}

ActionResult<AgentEntryCheck> check_found_agent_entry(
    const SkillActionService& service, const CenterSnapshot& center, const FoundAgent& agent,
    std::optional<AgentApplicationRecord> application) {
  const AgentAvailability& availability = agent.descriptor.availability;
  if (!availability.available) {
    return std::unexpected(SkillsActionError::unavailable(availability.code, availability.message));
  }
  const auto artifact =
      CORVANE_TRY(state_read(service.catalog().artifact_path(center.artifact_hash)));
  // An entry made under an earlier name of the skill is still the skill's entry.
  const auto recorded_name =
      CORVANE_TRY(state_read(service.batch().managed_entry_name(center.id, agent.descriptor.id)));
  // After a rename from "a" to "b" with an entry recorded under "a", the path is still built from
  // "a"; the present name serves only when none is recorded.
  const std::string entry_name = recorded_name.value_or(center.name);
  auto plan = agent.binding->provider->skill_target(service.home(), entry_name, artifact);
  if (!plan) {
    return std::unexpected(SkillsActionError::unavailable(plan.error().code, plan.error().message));
  }

  AgentEntryCheck check;
  check.plan = std::move(*plan);
  check.application = std::move(application);
  // The present name is judged, even when the entry uses a recorded one. With an unsafe name the
  // inspection is skipped and keeps its default, which the assessment does not read in that case.
  const bool name_safe = validate_entry_name(center.name);
  if (name_safe) {
    check.inspection =
        CORVANE_TRY(state_read(service.batch().inspect_agent_entry(center.id, check.plan)));
  }
  // The agent is known to be available here, since the other case returned above.
  check.assessment = assess_agent_entry(check.application, check.inspection, true, name_safe);
  return check;
}

}  // namespace corvane::catalog
