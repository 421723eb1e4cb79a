// Subagent changes in two steps: a preview of what a request would change, sealed with a
// confirmation digest, and the command that plans again, checks a save or delete against the
// confirmation the user saw, and hands the plan to the state store, which journals it, writes
// the agents' files and records the new state. A command sent twice is answered from the
// journal; an operation id can be asked for later.
//
// Create, install and uninstall are carried out without comparing the confirmation: they can
// only add an entry where nothing is (a taken place is refused) or take away what this system
// wrote, and the store refuses a file that changed since it was read.
//
// Thread-safety: any thread; the command's plan is made without a lock, and the store re-checks
// it under mutation.lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/subagents/subagent_requests.hpp"
#include "corvane/persistence/records/stored_enums.hpp"
#include "corvane/subagents/action_planning.hpp"

namespace corvane::subagents {

struct SubagentPreview {
  std::string confirmation;
  std::vector<SubagentPreviewItem> agents;
  bool unchanged = false;
  friend bool operator==(const SubagentPreview&, const SubagentPreview&) = default;
};

struct SubagentCommandResult {
  // The request id under which the change was journaled; none when nothing changed.
  std::optional<std::string> operation_id;
  // The change took effect, but the store still has clean-up to finish.
  bool cleanup_pending = false;
  bool unchanged = false;
  persistence::MutationState state = persistence::MutationState::completed;
  friend bool operator==(const SubagentCommandResult&, const SubagentCommandResult&) = default;
};

// The store's record of an earlier command.
using SubagentOperationRecord = lifecycle::SubagentRequestOutcome;

// The digest of [request id, action, confirmation or null], under which the store recognises a
// command sent again.
base::MessageResult<std::string> subagent_request_fingerprint(const SubagentRequest& request);

base::MessageResult<SubagentPreview> preview_subagent_request(const SubagentServices& services,
                                                              const SubagentRequest& request);

// "preview_stale" for a save or delete whose confirmation is missing or is not the digest of
// the plan made now; a plan that changes nothing is answered as unchanged without the store.
base::MessageResult<SubagentCommandResult> execute_subagent_request(
    const SubagentServices& services, const SubagentRequest& request);

// None when the store knows no such operation.
base::MessageResult<std::optional<SubagentOperationRecord>> subagent_operation_status(
    const SubagentServices& services, std::string_view operation_id);

// The store's check, under its lock, that what the plan relied on still holds: the same agent
// programs, the same referenced skills (still with readable content), installations planned
// again to the same files, and the same agent descriptors; "subagent_state_stale" otherwise.
base::MessageResult<void> recheck_subagent_plan(const SubagentServices& services,
                                                const AgentDetectionSnapshot& detections,
                                                const SubagentActionPlan& plan);

}  // namespace corvane::subagents
