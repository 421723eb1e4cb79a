// The answers of the subagents page in their wire forms: the subagents view, the preview of a
// request, the command's outcome, a journaled operation's state, and the agents offered for
// drafting or translating descriptions. Only the paths of a preview can fail.
// Plain functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/base/agent_invocation.hpp"
#include "corvane/shell/wire/result_json.hpp"
#include "corvane/subagents/subagent_commands.hpp"
#include "corvane/subagents/subagents_snapshot.hpp"

namespace corvane::shell::wire {

json::Status write_subagent(std::string& out, const subagents::Subagent& subagent);
json::Status write_subagent_member(std::string& out, const subagents::SubagentMember& member);
json::Status write_subagent_installation_state(std::string& out,
                                               const subagents::SubagentInstallationState& state);
json::Status write_subagent_entry(std::string& out, const subagents::SubagentView& entry);
json::Status write_subagent_agent_change(std::string& out,
                                         const subagents::SubagentPreviewItem& change);
json::Status write_agent_choice(std::string& out, const base::AgentInvocationDescriptor& choice);

Body subagents_snapshot_to_json_response(const subagents::SubagentsSnapshot& view);
Body subagent_preview_to_json_response(const subagents::SubagentPreview& preview);
Body subagent_command_result_to_json_response(const subagents::SubagentCommandResult& result);
// null when there is no subagent operation with that id.
Body optional_subagent_operation_to_json_response(
    const std::optional<subagents::SubagentOperationRecord>& operation);
// `subagent_description_agents` and `description_translation_agents`.
Body agent_choices_to_json_response(const std::vector<base::AgentInvocationDescriptor>& choices);

}  // namespace corvane::shell::wire
