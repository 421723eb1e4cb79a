/*
 * Previews and executes subagent requests and looks up completed ones. Preview and execution both
 * build their plan through plan_subagent_action, so a confirmation obtained from the first can be
 * compared with the plan of the second. Execution looks for an earlier run of the same request,
 * then plans, then gives the port the changes together with a callback to recheck_subagent_plan.
 * The recheck compares the plan with the present detections, skills, native files and agent
 * descriptors, and fails if they no longer agree.
 */
#include "corvane/subagents/subagent_commands.hpp"

#include <algorithm>

#include "corvane/base/sha256.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/write.hpp"
#include "corvane/lifecycle/native_config/native_config_planning.hpp"
#include "corvane/platform/fs/path_compare.hpp"
#include "corvane/subagents/wire_forms.hpp"

namespace corvane::subagents {
namespace {

// Save and delete must carry the confirmation of the current plan; the other actions run without
// that comparison.
bool confirmed_by_preview(const SubagentAction& action) {
  return std::holds_alternative<SaveSubagent>(action) ||
         std::holds_alternative<DeleteSubagent>(action);
}

bool same_availability(const extension_runtime::adapter::AgentAvailability& a,
                       const extension_runtime::adapter::AgentAvailability& b) {
  // Once either side is available, code and message are ignored, so leftover text on an available
  // agent is no difference. Two unavailable agents must agree on both.
  if (a.available || b.available) return a.available == b.available;
  return a.code == b.code && a.message == b.message;
}

bool same_descriptor(const AgentDescriptor& a, const AgentDescriptor& b) {
  return a.order == b.order && a.can_create_root == b.can_create_root && a.id == b.id &&
         a.display_name == b.display_name && a.display_name_key == b.display_name_key &&
         same_availability(a.availability, b.availability) &&
         platform::paths_equal(a.user_skills_path, b.user_skills_path) && a.icon == b.icon;
}

// The detections of the agents the plan installs on, in agent id order.
AgentDetectionSnapshot touched_detections(const SubagentActionPlan& plan) {
  AgentDetectionSnapshot snapshot;
  for (const auto& [agent_id, status] : plan.agent_detections) {
    const bool touched =
        std::any_of(plan.touched_agents.begin(), plan.touched_agents.end(),
                    [&](const AgentDescriptor& agent) { return agent.id == agent_id; });
    if (touched) snapshot.emplace(agent_id, status);
  }
  return snapshot;
}

// The definition an installation change of the plan installs: a new one first, else an
// observed one.
const Subagent* planned_subagent(const SubagentActionPlan& plan, std::string_view id) {
  // A saved subagent is in both lists, with its old definition among the observed ones. Searching
  // those first would replan the old revision, which could not equal the planned installation.
  for (const auto& change : plan.mutation.subagents) {
    if (change.after && change.after->id == id) return &*change.after;
  }
  for (const auto& observed : plan.mutation.observed_subagents) {
    if (observed.id == id) return &observed;
  }
  return nullptr;
}

}  // namespace

// Hashes a JSON array of request id, action and confirmation. An absent confirmation is written as
// null, which keeps it distinct from an empty string. The same id sent with another confirmation
// therefore gives a different text to hash.
base::MessageResult<std::string> subagent_request_fingerprint(const SubagentRequest& request) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  json::write_string(out, request.request_id);
  out.push_back(',');
  serialize_subagent_action(request.action, out);
  out.push_back(',');
  if (request.confirmation) {
    json::write_string(out, *request.confirmation);
  } else {
    json::write_null(out);
  }
  out.push_back(']');
  return base::sha256_hex(out);
}

base::MessageResult<SubagentPreview> preview_subagent_request(const SubagentServices& services,
                                                              const SubagentRequest& request) {
  SubagentActionPlan plan = CORVANE_TRY(plan_subagent_action(services, request));
  return SubagentPreview{std::move(plan.confirmation), std::move(plan.agent_actions),
                         plan.unchanged};
}

base::MessageResult<SubagentCommandResult> execute_subagent_request(
    const SubagentServices& services, const SubagentRequest& request) {
  // For a create this id also becomes the id of the new subagent, so its form is checked before
  // anything else.
  if (!base::Uuid::parse(request.request_id)) return fail(k_invalid_application_request);
  std::string fingerprint = CORVANE_TRY(subagent_request_fingerprint(request));

  lifecycle::SubagentPort& port = services.subagent_port();
  // Must come before planning, because the first run has already changed the state. A repeated
  // save of revision 3 would find revision 4 and fail as stale instead of returning its recorded
  // result.
  auto earlier =
      CORVANE_TRY(normalized(port.find_subagent_request(request.request_id, fingerprint)));
  if (earlier) {
    auto record = CORVANE_TRY(normalized(port.completed_subagent_request(*earlier)));
    if (!record) return fail(k_state_invalid);
    return SubagentCommandResult{*earlier, record->cleanup_pending, false, record->state};
  }

  SubagentActionPlan plan = CORVANE_TRY(plan_subagent_action(services, request));
  // With nothing to change, the port is not asked to configure anything, so the result has no
  // request id, and no confirmation is needed.
  if (plan.unchanged) {
    return SubagentCommandResult{std::nullopt, false, true, persistence::MutationState::completed};
  }
  // The comparison is with the plan just built, not with a stored preview, so a save or delete
  // goes on only if planning still gives what the caller confirmed.
  if (confirmed_by_preview(request.action) && request.confirmation != plan.confirmation) {
    return fail(k_preview_stale);
  }
  plan.fingerprint = std::move(fingerprint);

  // Narrowed to the touched agents so that a change in an unrelated agent's program does not make
  // this plan stale.
  const AgentDetectionSnapshot detections = touched_detections(plan);
  const lifecycle::SubagentConfigurationRequest configuration{plan.request_id, plan.fingerprint,
                                                              plan.mutation, plan.file_changes};
  // The callback reads `plan` and `detections` by reference, so neither may be moved from or
  // changed until configure_subagents returns.
  auto outcome = CORVANE_TRY(normalized(port.configure_subagents(
      configuration, [&]() { return recheck_subagent_plan(services, detections, plan); })));
  return SubagentCommandResult{std::move(outcome.request_id), outcome.cleanup_pending, false,
                               persistence::MutationState::completed};
}

base::MessageResult<std::optional<SubagentOperationRecord>> subagent_operation_status(
    const SubagentServices& services, std::string_view operation_id) {
  if (!base::Uuid::parse(operation_id)) return fail(k_invalid_application_request);
  return normalized(services.subagent_port().completed_subagent_request(operation_id));
}

// Stops at the first disagreement. Catalog errors leave here as they come;
// execute_subagent_request normalizes what configure_subagents returns.
base::MessageResult<void> recheck_subagent_plan(const SubagentServices& services,
                                                const AgentDetectionSnapshot& detections,
                                                const SubagentActionPlan& plan) {
  if (!services.detector().is_current(detections)) return fail(k_state_stale);

  for (const CenterSnapshot& planned : plan.referenced_skills) {
    auto current = CORVANE_TRY(services.catalog().load_center(planned.id));
    // The name can decide the entry's name and the hash decides the artifact path, so a skill
    // renamed or updated since planning makes the planned files out of date.
    if (!current || current->id != planned.id || current->name != planned.name ||
        current->artifact_hash != planned.artifact_hash ||
        current->origin_item_id != planned.origin_item_id) {
      return fail(k_state_stale);
    }
    auto metadata = CORVANE_TRY(services.catalog().center_metadata(*current));
    if (metadata.reason_code) return fail(k_member_unavailable);
  }

  // Planning each installation again repeats the version, member and enabled checks, and the
  // result must equal the planned one. Removals have no after side and are passed over.
  for (const auto& change : plan.mutation.installations) {
    if (!change.after) continue;
    const Subagent* subagent = planned_subagent(plan, change.after->subagent_id);
    if (subagent == nullptr) return fail(k_state_invalid);
    // Filled only because the planner needs a list; the plan's own referenced skills were compared
    // above.
    std::vector<CenterSnapshot> referenced;
    auto again = CORVANE_TRY(plan_subagent_native_changes(
        services, *subagent, change.after->agent_id, plan.agent_detections, referenced));
    if (!lifecycle::installation_eq(again.installation, *change.after)) {
      return fail(k_state_stale);
    }
  }

  // Replanning does not compare descriptors, so a changed skills path, display name or
  // availability is caught here.
  for (const AgentDescriptor& planned : plan.touched_agents) {
    auto current = find_agent_provider(services, planned.id);
    if (!current || !same_descriptor(current->descriptor, planned)) return fail(k_state_stale);
  }
  return {};
}

}  // namespace corvane::subagents
