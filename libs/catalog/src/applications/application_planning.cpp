/*
 * Plans how one library skill stands with each given agent: the agent is looked up again, its
 * stored application and entry are read together, and the findings become an entry state with a
 * revision. The skill-level plan runs this per agent in the caller's order, then summarises the
 * resulting states into the master state. The first error ends the whole plan, so no partial plan
 * is returned. The variant that returns checks also hands back the entry check behind each line;
 * the other public functions drop it.
 */
#include "corvane/catalog/applications/application_planning.hpp"

#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/entry_check.hpp"
#include "corvane/catalog/digests/confirmation_digest.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/content_contracts/content_bundle.hpp"

namespace corvane::catalog {
namespace {

AgentEntryState entry_state_of(const AgentEntryAssessment& assessment) {
  AgentEntryState state;
  state.state = assessment.state;
  state.relation_exists = assessment.relation_exists;
  state.reason_code = assessment.reason_code;
  state.actions = assessment.actions;
  return state;
}

// Whether the folder occupying the entry holds exactly the skill's stored content; none when
// either side cannot be read, which only leaves the relation unknown.
std::optional<ContentRelation> relation_of_occupying_folder(const SkillActionService& service,
                                                            const CenterSnapshot& center,
                                                            const AgentEntryPlan& plan) {
  // Both sides are hashed as they are read: a list reads every such folder, which may be large.
  auto scanned = service.catalog().unmanaged_entry_content_hash(plan.entry_path, center.name);
  // Each result has two layers, a read that can fail and a hash that can be absent; both must be
  // tested before the double dereference below.
  auto stored = service.catalog().stored_artifact_content_hash(center.artifact_hash);
  if (!scanned || !*scanned || !stored || !*stored) return std::nullopt;
  return **scanned == **stored ? ContentRelation::same : ContentRelation::different;
}

// The line of one agent, with the entry check it was judged on when one was made.
struct CheckedLine {
  AgentApplicationPlan line;
  // Empty when the agent is unavailable or the skill's name is not a valid entry name, since the
  // entry is then not looked at.
  std::optional<AgentEntryCheck> check;
};

ActionResult<CheckedLine> plan_checked_agent_application(const SkillActionService& service,
                                                         const CenterSnapshot& center,
                                                         const AgentDescriptor& agent) {
  const bool name_safe = validate_entry_name(center.name);
  // Only the availability is judged on the fresh descriptor; the caller's is shown and hashed.
  const FoundAgent fresh = CORVANE_TRY(find_agent(service, agent.id));
  // An unsafe name must not reach the entry check, and an unavailable agent has no folder worth
  // checking.
  const bool checked = fresh.descriptor.availability.available && name_safe;
  // The store's part of the check read as one.
  struct Reads {
    ActionResult<std::optional<AgentApplicationRecord>> application;
    std::optional<ActionResult<AgentEntryCheck>> check;
  };
  Reads reads = lifecycle::read_together(service.batch(), [&] {
    Reads read{state_read(service.batch().load_agent_application(center.id, agent.id)), {}};
    // A failed application read leaves the check unset. That is harmless because the error is
    // returned before the check is dereferenced.
    if (read.application && checked) {
      read.check = check_found_agent_entry(service, center, fresh, *read.application);
    }
    return read;
  });
  const auto application = CORVANE_TRY(std::move(reads.application));

  AgentEntryState state;
  std::optional<AgentEntryCheck> kept;
  // Unavailability is tested first, so an unavailable agent with an unsafe name reports the
  // availability code rather than a name problem.
  if (!fresh.descriptor.availability.available) {
    state = entry_state_of(assess_agent_entry(application, EntryInspection::absent(), false, true));
    state.reason_code = fresh.descriptor.availability.code;
  } else if (!name_safe) {
    state = entry_state_of(assess_agent_entry(application, EntryInspection::absent(), true, false));
  } else {
    kept = CORVANE_TRY(std::move(*reads.check));
    const AgentEntryCheck& check = *kept;
    state = entry_state_of(check.assessment);
    state.entry_path = check.plan.entry_path;
    // Only a directory with no application record is compared, which limits the costly hashing to
    // folders that occupy the entry without being recorded.
    if (!check.application && check.inspection.kind == EntryInspection::Kind::occupied &&
        check.inspection.occupied_kind == "directory") {
      state.content_relation = relation_of_occupying_folder(service, center, check.plan);
      // An identical folder is shown as disabled but can be enabled, and the reason it was blocked
      // is cleared. A different or unreadable folder keeps the assessed state.
      if (state.content_relation == ContentRelation::same) {
        state.state = AgentEntryStateKind::disabled;
        state.actions = {EntryAction::enable, EntryAction::reveal};
        state.reason_code.reset();
      }
    }
  }
  // Computed last, so that the revision is taken from the state after the adjustments above.
  std::string revision = CORVANE_TRY(agent_application_revision(center, agent, state));
  return CheckedLine{AgentApplicationPlan{agent, std::move(state), std::move(revision)},
                     std::move(kept)};
}

}  // namespace

ActionResult<AgentApplicationPlan> plan_agent_application(const SkillActionService& service,
                                                          const CenterSnapshot& center,
                                                          const AgentDescriptor& agent) {
  return CORVANE_TRY(plan_checked_agent_application(service, center, agent)).line;
}

ActionResult<CheckedSkillApplicationPlan> plan_skill_application_with_checks(
    const SkillActionService& service, const CenterSnapshot& center,
    const std::vector<AgentDescriptor>& agents) {
  CheckedSkillApplicationPlan checked;
  SkillApplicationPlan& plan = checked.plan;
  plan.id = center.id;
  plan.name = center.name;
  plan.artifact_hash = center.artifact_hash;
  checked.checks.reserve(agents.size());
  AgentStatePairs pairs;
  for (const AgentDescriptor& agent : agents) {
    CheckedLine line = CORVANE_TRY(plan_checked_agent_application(service, center, agent));
    // The pair copies the line before the next statement moves from it; swapping the two would
    // summarise moved-from values.
    pairs.emplace_back(line.line.agent, line.line.application);
    plan.applications.push_back(std::move(line.line));
    // Pushed for unchecked agents too, so checks[i] belongs to applications[i]: with two agents,
    // the first unavailable, checks holds an empty value and then a check.
    checked.checks.push_back(std::move(line.check));
  }
  plan.master = CORVANE_TRY(summarize_skill_application(center, pairs));
  return checked;
}

ActionResult<SkillApplicationPlan> plan_skill_application(
    const SkillActionService& service, const CenterSnapshot& center,
    const std::vector<AgentDescriptor>& agents) {
  return CORVANE_TRY(plan_skill_application_with_checks(service, center, agents)).plan;
}

}  // namespace corvane::catalog
