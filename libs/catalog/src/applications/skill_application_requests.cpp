/*
 * Carries out enable and disable requests for a skill, over one agent or all detected ones. A
 * command is first completed with a revision and a request id, then applied: the request is tested
 * for a replay, agents are detected, the preflight makes the targets, and the batch stores them
 * with a last scope check. The detection taken at the start is used through the whole request, so
 * the preflight, the scope check and the final view speak of the same programs. A repeated request
 * returns the earlier operation instead of making the change again.
 */
#include "corvane/catalog/applications/skill_application_requests.hpp"

#include "corvane/base/uuid.hpp"
#include "corvane/catalog/applications/agent_list.hpp"
#include "corvane/catalog/applications/application_planning.hpp"
#include "corvane/catalog/applications/application_preflight.hpp"
#include "corvane/catalog/digests/confirmation_digest.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"

namespace corvane::catalog {
namespace {

SkillsActionError invalid_request(std::string_view message) {
  return SkillsActionError::unavailable(lifecycle::k_invalid_application_request,
                                        std::string(message));
}

ActionResult<CenterSnapshot> load_skill(const SkillActionService& service,
                                        const std::string& center_id) {
  return load_skill_center(service, center_id);
}

// The skill as it stands after a change that is already applied. A failure here must not turn
// the change into a reported failure: the view is left out and the page reloads it.
std::optional<SkillApplicationPlan> view_after_change(const SkillActionService& service,
                                                      const CenterSnapshot& center,
                                                      const std::vector<AgentDescriptor>& agents) {
  auto plan = plan_skill_application(service, center, agents);
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

// Takes the target by value and moves its parts out. The inspection goes along as the observed
// state, next to the plan that was made from it.
lifecycle::ApplicationTarget store_target(AgentApplicationTarget target) {
  lifecycle::ApplicationTarget out;
  out.entry = std::move(target.check.plan);
  out.application = std::move(target.check.application);
  out.adoption = std::move(target.adoption);
  out.observed = std::move(target.check.inspection);
  out.plan = target.plan;
  return out;
}

// A change over every agent reaches the agents that already use the skill: each must be active.
ActionResult<void> refuse_inactive_users(const SkillActionService& service,
                                         const std::string& center_id) {
  auto inactive = service.catalog().inactive_agents_using_center(center_id);
  if (!inactive) {
    return std::unexpected(SkillsActionError::failed(
        std::string(k_library_failed),
        content_contracts::LibraryError::repository(inactive.error()).message()));
  }
  // Neither a missing list nor an empty one blocks the change; a list with agents is handed over
  // in the error so that the caller can name them.
  if (*inactive && !(*inactive)->empty()) {
    return std::unexpected(SkillsActionError::blocked_agents(std::move(**inactive)));
  }
  return {};
}

}  // namespace

// Joins the two ids with a colon: "s1" and "a1" give "s1:a1".
std::string affected_entry(const std::string& center_id, const std::string& agent_id) {
  return center_id + ":" + agent_id;
}

// Detects the agents anew, for callers that hold no detection of their own. An empty result means
// that the view could not be made, not that the change failed.
std::optional<SkillApplicationPlan> plan_after_change(const SkillActionService& service,
                                                      const CenterSnapshot& center) {
  return view_after_change(service, center, list_detected_agents(service));
}

// For a single agent the result holds that agent alone, or nothing if it was not detected. A
// request without an agent keeps the full detection.
agent_detection::AgentDetectionSnapshot restrict_detection_to_target(
    const agent_detection::AgentDetectionSnapshot& detection,
    const SkillApplicationTarget& target) {
  if (!target.agent_id) return detection;
  agent_detection::AgentDetectionSnapshot restricted;
  if (const auto found = detection.find(*target.agent_id); found != detection.end()) {
    restricted.insert(*found);
  }
  return restricted;
}

// Serves as the batch's checkpoint. The detector is asked only about the restricted part, so a
// change to another agent does not stop a request for one. The error is the bare stale code,
// because a checkpoint reports a plain message.
base::MessageResult<void> recheck_application_scope(
    const SkillActionService& service, const agent_detection::AgentDetectionSnapshot& detection,
    const agent_detection::AgentDetectionSnapshot& restricted, const SkillApplicationTarget& target,
    const std::vector<AgentDescriptor>& requested) {
  if (!service.detector().is_current(restricted)) {
    return std::unexpected(std::string(lifecycle::k_application_state_stale));
  }
  // The list is built again from the same detection and must equal the one the preflight used, or
  // the targets would belong to a different set of agents.
  const auto now = select_target_agents(detected_agents_from(service, detection), target.agent_id);
  if (!agent_lists_equal(now, requested)) {
    return std::unexpected(std::string(lifecycle::k_application_state_stale));
  }
  return {};
}

// A malformed id is an error, but a well-formed id with no stored mutation gives an empty
// optional, so callers must tell the two apart.
ActionResult<std::optional<ApplicationReceipt>> skill_application_operation_status(
    const SkillActionService& service, const std::string& operation_id) {
  if (!base::Uuid::parse(operation_id)) {
    return std::unexpected(invalid_request(k_operation_id_not_uuid));
  }
  auto loaded =
      CORVANE_TRY(classified_store_result(service.batch().load_application_mutation(operation_id)));
  if (!loaded) return std::optional<ApplicationReceipt>();
  return std::optional(lifecycle::summarize_application_mutation(operation_id, *loaded));
}

ActionResult<SkillOperationResult> apply_skill_application_request(
    const SkillActionService& service, const SkillApplicationRequest& request) {
  // Only a request over all agents is tested here; naming one agent skips the test. It runs before
  // the replay lookup, so it applies to repeated requests too.
  if (!request.target.agent_id) CORVANE_TRY(refuse_inactive_users(service, request.center_id));
  if (!base::Uuid::parse(request.request_id)) {
    return std::unexpected(invalid_request(k_request_id_not_uuid));
  }
  // Ties the request id to what was asked, so the replay lookup can compare more than the id.
  const std::string fingerprint = CORVANE_TRY(application_request_digest(request));
  // Before the skill is read, so that a reused id is refused even for a skill that is gone.
  const auto replayed = CORVANE_TRY(classified_store_result(
      service.batch().check_request_replay(request.request_id, fingerprint)));
  const CenterSnapshot center = CORVANE_TRY(load_skill(service, request.center_id));
  const agent_detection::AgentDetectionSnapshot detection = service.detector().detect();
  const std::vector<AgentDescriptor> agents = detected_agents_from(service, detection);
  const std::vector<AgentDescriptor> requested =
      select_target_agents(agents, request.target.agent_id);

  // A replay skips the preflight and the batch. Its revision is usually outdated by the very
  // change it made, so the preflight would refuse it.
  if (replayed) {
    const auto receipt = CORVANE_TRY(skill_application_operation_status(service, *replayed));
    // The lookup has just named this operation, so a missing receipt is a fault in the stored
    // state and not an unknown id.
    if (!receipt) {
      return std::unexpected(SkillsActionError::state_failed(std::string(k_receipt_missing)));
    }
    SkillOperationResult result;
    result.operation_id = *replayed;
    // The affected agents come from the receipt and not from the present detection, which may have
    // changed since.
    for (const std::string& agent_id : receipt->agent_ids) {
      result.affected.push_back(affected_entry(receipt->center_id, agent_id));
    }
    result.value = view_after_change(service, center, agents);
    return result;
  }

  std::vector<AgentApplicationTarget> targets =
      CORVANE_TRY(check_application_preflight(service, center, requested, request));
  const auto restricted = restrict_detection_to_target(detection, request.target);

  lifecycle::ApplicationBatch batch;
  batch.center = center;
  batch.request_id = request.request_id;
  batch.fingerprint = fingerprint;
  batch.targets.reserve(targets.size());
  for (AgentApplicationTarget& target : targets) {
    // Empties each target, so code below must use the requested agents and not this list.
    batch.targets.push_back(store_target(std::move(target)));
  }
  // Captures local variables by reference, so the checkpoint must not be kept after this function
  // returns.
  const lifecycle::BatchCheckpoint scope_check = [&]() {
    return recheck_application_scope(service, detection, restricted, request.target, requested);
  };
  SkillOperationResult result;
  result.operation_id = CORVANE_TRY(
      classified_store_result(service.batch().apply_batch_with_checkpoint(batch, scope_check)));
  // Lists every requested agent, including those whose plan was a noop.
  for (const AgentDescriptor& agent : requested) {
    result.affected.push_back(affected_entry(center.id, agent.id));
  }
  // The agents' programs as detected for this request (the batch has just found them current),
  // their folders as they are now.
  result.value = view_after_change(service, center, detected_agents_from(service, detection));
  return result;
}

ActionResult<SkillOperationResult> apply_skill_application_command(
    const SkillActionService& service, const std::string& center_id,
    const std::optional<std::string>& agent_id, SkillApplicationCommand command,
    const std::optional<std::string>& revision, const std::optional<std::string>& request_id) {
  SkillApplicationTarget target = SkillApplicationTarget::all_detected();
  if (agent_id) {
    // An unknown agent id is reported here, before a plan is made or a request built.
    CORVANE_TRY(find_agent_descriptor(service, *agent_id));
    target = SkillApplicationTarget::agent(*agent_id);
  }
  std::string current_revision;
  if (revision) {
    current_revision = *revision;
  } else {
    const CenterSnapshot center = CORVANE_TRY(load_skill(service, center_id));
    // The selection must be the one the request will use, because the preflight compares this
    // revision with the master of a plan over those same agents.
    const auto agents = select_target_agents(list_detected_agents(service), target.agent_id);
    const SkillApplicationPlan plan = CORVANE_TRY(plan_skill_application(service, center, agents));
    // Without a master there is no revision to put in the request.
    if (!plan.master) {
      return std::unexpected(SkillsActionError::unavailable(
          std::string(k_no_detected_agents), std::string(k_no_detected_agents_message)));
    }
    current_revision = plan.master->revision;
  }
  SkillApplicationRequest request;
  request.center_id = center_id;
  request.target = std::move(target);
  request.command = command;
  request.revision = std::move(current_revision);
  // A new id makes each call a separate request. A caller that wants a retry to be recognized as a
  // replay must pass the same id again.
  request.request_id = request_id ? *request_id : base::Uuid::new_v4().to_string();
  return apply_skill_application_request(service, request);
}

// Passes no revision, so the command acts on the state found now and not on one the user saw
// earlier.
ActionResult<SkillOperationResult> run_skill_application_command(const SkillActionService& service,
                                                                 const std::string& center_id,
                                                                 const std::string& agent_id,
                                                                 SkillApplicationCommand command) {
  return apply_skill_application_command(service, center_id, agent_id, command, std::nullopt,
                                         std::nullopt);
}

}  // namespace corvane::catalog
