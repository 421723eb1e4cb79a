// Enabling and disabling one library skill for the agents a request names, as one journaled
// change of the state store, and reading back the outcome of such a change.
//
// A request id names one change for ever: the first request with it is checked, planned and
// applied; the same request again is answered from the journal with the same operation id and
// writes nothing; the same id with other content is refused by the store. The store runs the
// scope check below under mutation.lock before it journals, so the agents the preflight judged
// are the ones in force when the change is made.
//
// Blocking; run on a worker of the blocking pool. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/message_result.hpp"
#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"
#include "corvane/lifecycle/ports/application_batch_port.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_request_id_not_uuid = "Request ID must be a UUID";
inline constexpr std::string_view k_operation_id_not_uuid = "Operation ID must be a UUID";
inline constexpr std::string_view k_receipt_missing = "completed application receipt is missing";
inline constexpr std::string_view k_no_detected_agents = "no_detected_agents";
inline constexpr std::string_view k_library_failed = "library_failed";
inline constexpr std::string_view k_no_detected_agents_message =
    "No requested Agent is available on this device";

// A recorded application change: its id, the skill, the agents of its targets in order and the
// journal state.
using ApplicationReceipt = lifecycle::ApplicationMutationSummary;

struct SkillOperationResult {
  // The request id under which the store journaled the change.
  std::string operation_id;
  // "<skill id>:<agent id>" per agent of the change.
  std::vector<std::string> affected;
  // The skill planned again after the change over the detected agents; none when that view
  // could not be built. The change stands either way: the page reloads for a fresh view.
  std::optional<SkillApplicationPlan> value;

  bool view_stale() const { return !value.has_value(); }
};

// A request over every agent is refused first when an agent that already uses the skill has an
// inactive extension ("agent_extension_inactive" with their ids; "library_failed" when the store
// cannot tell).
ActionResult<SkillOperationResult> apply_skill_application_request(
    const SkillActionService& service, const SkillApplicationRequest& request);

// One skill and one agent, planned now and sent under a new request id.
ActionResult<SkillOperationResult> run_skill_application_command(const SkillActionService& service,
                                                                 const std::string& center_id,
                                                                 const std::string& agent_id,
                                                                 SkillApplicationCommand command);

// Without a revision the skill is planned now (no agent left: "no_detected_agents"); without a
// request id a random one is made.
ActionResult<SkillOperationResult> apply_skill_application_command(
    const SkillActionService& service, const std::string& center_id,
    const std::optional<std::string>& agent_id, SkillApplicationCommand command,
    const std::optional<std::string>& revision, const std::optional<std::string>& request_id);

// The skill planned again over the detected agents after a change that is already applied; none
// when that view cannot be built, so the change is never reported as failed because of it.
std::optional<SkillApplicationPlan> plan_after_change(const SkillActionService& service,
                                                      const CenterSnapshot& center);

// "<skill id>:<agent id>", as a change names what it affected.
std::string affected_entry(const std::string& center_id, const std::string& agent_id);

// None when the store holds no application change under that id.
ActionResult<std::optional<ApplicationReceipt>> skill_application_operation_status(
    const SkillActionService& service, const std::string& operation_id);

// The detection entries of the request's scope: all of them, or the target agent's alone.
agent_detection::AgentDetectionSnapshot restrict_detection_to_target(
    const agent_detection::AgentDetectionSnapshot& detection, const SkillApplicationTarget& target);

// The store's last look before it journals: "application_state_stale" when the detection of the
// scope or the target agents' descriptors are no longer what the request was planned on.
base::MessageResult<void> recheck_application_scope(
    const SkillActionService& service, const agent_detection::AgentDetectionSnapshot& detection,
    const agent_detection::AgentDetectionSnapshot& restricted, const SkillApplicationTarget& target,
    const std::vector<AgentDescriptor>& requested);

}  // namespace corvane::catalog
