/*
 * Works out what an enable or disable request would do to the entry of each selected agent, and
 * refuses requests made against an outdated view. The preflight plans the skill, compares the
 * plan's revision with the one in the request, turns each agent's check into a target, then plans
 * and compares again. Each target holds the check it was judged on, so later steps work from the
 * same observation. The first agent that cannot be served ends the whole preflight with its error;
 * there is no partial list.
 */
#include "corvane/catalog/applications/application_preflight.hpp"

#include "corvane/catalog/applications/application_planning.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"

namespace corvane::catalog {
namespace {

using persistence::ApplicationPlanKind;

constexpr std::string_view k_scope_gone = "The requested Agent scope is no longer available";
constexpr std::string_view k_revision_changed =
    "Skill or detected Agent state changed; reload before retrying";
constexpr std::string_view k_changed_during_preflight = "Skill state changed during preflight";
constexpr std::string_view k_refused_unavailable = "unavailable";
constexpr std::string_view k_refused_repair = "repair_unavailable";

// Every refusal made here carries the same state-stale code, so callers can tell the cases apart
// only by the message.
SkillsActionError stale(std::string_view message) {
  return SkillsActionError::unavailable(lifecycle::k_application_state_stale, std::string(message));
}

// The code comes from the assessment and the text from the caller, so the two can differ: enabling
// over a foreign file gives the code k_target_occupied, while the message for agent "a" reads "a:
// application action is unavailable: unavailable".
SkillsActionError refusal(const AgentDescriptor& agent, const AgentEntryAssessment& assessment,
                          std::string_view reason) {
  return SkillsActionError::unavailable(
      assessment.reason_code.value_or(std::string(k_action_unavailable)),
      agent.id + ": " + application_action_unavailable_text(reason));
}

// A plan without a master never matches, so it is treated like a changed revision.
bool revision_matches(const SkillApplicationPlan& plan, const SkillApplicationRequest& request) {
  return plan.master && plan.master->revision == request.revision;
}

// Chooses the kind of change from the assessed state, and from the inspected kind where the state
// alone is not enough. An entry that is already enabled gives a noop, not an error, so enabling
// twice succeeds.
ActionResult<ApplicationPlan> enable_plan(const AgentDescriptor& agent,
                                          const AgentEntryCheck& check) {
  using K = EntryInspection::Kind;
  switch (check.assessment.state) {
    case AgentEntryStateKind::disabled:
      return ApplicationPlan{ApplicationPlanKind::enable, false};
    case AgentEntryStateKind::enabled:
      return ApplicationPlan{ApplicationPlanKind::noop, false};
    case AgentEntryStateKind::needs_attention:
      if (check.inspection.kind == K::managed_stale || check.inspection.kind == K::managed_broken) {
        return ApplicationPlan{ApplicationPlanKind::retarget_managed, false};
      }
      // An absent entry gets here only when an application is recorded; without a record it is
      // assessed as disabled and takes the plain enable plan above.
      if (check.inspection.kind == K::absent) {
        return ApplicationPlan{ApplicationPlanKind::repair_missing, false};
      }
      return std::unexpected(refusal(agent, check.assessment, k_refused_repair));
    case AgentEntryStateKind::unavailable:
      break;
  }
  return std::unexpected(refusal(agent, check.assessment, k_refused_unavailable));
}

}  // namespace

// Gives one of three answers: no change when nothing is recorded, a reason text when the agent is
// unavailable, or a bool telling whether a managed entry is present. A recorded application whose
// path is now occupied by something else gives false, so disabling is still planned.
RemovalFlag removal_flag_of_assessment(const AgentEntryAssessment& assessment) {
  if (!assessment.relation_exists) return NoRemovalChange{};
  if (assessment.reason_code == k_agent_unavailable) return std::string(k_agent_unavailable);
  return assessment.managed_entry_present;
}

// An entry can be adopted when its content hash equals that of the skill's stored artifact. An
// unreadable bundle result, a missing stored hash or a difference gives an empty optional; an
// error is returned only when one of the reads itself fails.
ActionResult<std::optional<SameContentAdoption>> check_adoptable_entry(
    const SkillActionService& service, const CenterSnapshot& center, const AgentEntryCheck& check) {
  const auto& catalog = service.catalog();
  // The identity is read before the content, so if the entry is replaced between the two reads,
  // the result names the earlier entry and not its replacement.
  std::string identity = CORVANE_TRY(
      classified_store_result(catalog.entry_identity_json_of_path(check.plan.entry_path)));
  const auto bundle = CORVANE_TRY(classified_store_result(
      catalog.read_unmanaged_entry_bundle(check.plan.entry_path, center.name)));
  auto stored = CORVANE_TRY(
      classified_store_result(catalog.stored_artifact_content_hash(center.artifact_hash)));
  if (!bundle || !stored) return std::optional<SameContentAdoption>();
  if (content_contracts::content_hash(*bundle) != *stored)
    return std::optional<SameContentAdoption>();
  return std::optional(SameContentAdoption{std::move(identity), std::move(*stored)});
}

ActionResult<AgentApplicationTarget> plan_agent_application_target(
    const SkillActionService& service, const CenterSnapshot& center, const AgentDescriptor& agent,
    SkillApplicationCommand command) {
  // Takes a new check through read_together, for an agent that has none yet, and hands it to the
  // overload that decides.
  AgentEntryCheck check = CORVANE_TRY(lifecycle::read_together(
      service.batch(), [&] { return check_agent_entry(service, center, agent.id); }));
  return plan_agent_application_target(service, center, agent, command, std::move(check));
}

ActionResult<AgentApplicationTarget> plan_agent_application_target(
    const SkillActionService& service, const CenterSnapshot& center, const AgentDescriptor& agent,
    SkillApplicationCommand command, AgentEntryCheck checked) {
  AgentApplicationTarget target;
  target.check = std::move(checked);
  // The parameter has been moved from, so everything below must read the check through the target.
  const AgentEntryCheck& check = target.check;
  if (command == SkillApplicationCommand::enable) {
    // Adoption is tried only for a directory without a recorded application. If the content
    // differs, control falls through to enable_plan, which refuses because such an entry is
    // assessed as unavailable.
    if (!check.application && check.inspection.kind == EntryInspection::Kind::occupied &&
        check.inspection.occupied_kind == "directory") {
      target.adoption = CORVANE_TRY(check_adoptable_entry(service, center, check));
      if (target.adoption) {
        target.plan = ApplicationPlan{ApplicationPlanKind::adopt_same_content, false};
        return target;
      }
    }
    target.plan = CORVANE_TRY(enable_plan(agent, check));
    return target;
  }
  const RemovalFlag removal = removal_flag_of_assessment(check.assessment);
  if (std::holds_alternative<NoRemovalChange>(removal)) {
    // Disabling a skill that has no recorded application succeeds without a change.
    target.plan = ApplicationPlan{ApplicationPlanKind::noop, false};
  } else if (const auto* refused = std::get_if<std::string>(&removal)) {
    return std::unexpected(refusal(agent, check.assessment, *refused));
  } else {
    target.plan = ApplicationPlan{ApplicationPlanKind::disable, std::get<bool>(removal)};
  }
  return target;
}

ActionResult<std::vector<AgentApplicationTarget>> check_application_preflight(
    const SkillActionService& service, const CenterSnapshot& center,
    const std::vector<AgentDescriptor>& agents, const SkillApplicationRequest& request) {
  CORVANE_TRY(require_safe_entry_name(center));
  // An empty selection is an error here; otherwise the request would pass with no targets.
  if (agents.empty()) return std::unexpected(stale(k_scope_gone));
  CheckedSkillApplicationPlan before =
      CORVANE_TRY(plan_skill_application_with_checks(service, center, agents));
  if (!revision_matches(before.plan, request)) return std::unexpected(stale(k_revision_changed));
  // Each agent's entry is judged on the check its line of the plan was made from, so that the
  // entry is inspected once before the plan is made again; an agent whose line was judged
  // without a check (unavailable) is checked now, and its check reports why.
  std::vector<AgentApplicationTarget> targets;
  targets.reserve(agents.size());
  for (std::size_t i = 0; i < agents.size(); ++i) {
    // The checks are matched to the agents by position, so both lists must keep the same order and
    // length. The check is moved out and must not be used again.
    std::optional<AgentEntryCheck>& check = before.checks[i];
    targets.push_back(CORVANE_TRY(
        check ? plan_agent_application_target(service, center, agents[i], request.command,
                                              std::move(*check))
              : plan_agent_application_target(service, center, agents[i], request.command)));
  }
  // The second plan catches changes made while the targets were being judged. It is compared with
  // the request's revision, as the first was, so both plans must agree with what the caller saw.
  const SkillApplicationPlan after = CORVANE_TRY(plan_skill_application(service, center, agents));
  if (!revision_matches(after, request)) return std::unexpected(stale(k_changed_during_preflight));
  return targets;
}

}  // namespace corvane::catalog
