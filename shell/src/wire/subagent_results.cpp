/*
 * Writes the subagent snapshot, previews, command results, operations and agent choices as JSON.
 * The functions returning Body come last and build their answers from the record writers above
 * them, which append to the string they are given and keep no state between calls. Agents in
 * capabilities, references and preview changes all go through write_agent_descriptor, so they look
 * the same in each place.
 */
#include "corvane/shell/wire/subagent_results.hpp"

#include "corvane/persistence/records/stored_enums.hpp"
#include "corvane/shell/wire/skills_results.hpp"

namespace corvane::shell::wire {
namespace {

// The short form of a member: just its key, inside an object. write_subagent_member gives the
// longer form with name, description and reasonCode under the same nameKey.
json::Status write_skill_reference(std::string& out,
                                   const content_contracts::SubagentSkillReference& reference) {
  return json::ObjectWriter(out).field("nameKey", reference.name_key).finish();
}

json::Status write_dependency_issue(std::string& out,
                                    const subagents::SubagentDependencyIssue& issue) {
  return json::ObjectWriter(out)
      .field("nameKey", issue.name_key)
      .field("reasonCode", issue.reason_code)
      .finish();
}

// The object does not shrink for an agent without support: mechanism, reload and the minimum
// version are passed to the writer whatever supported says.
json::Status write_capability(std::string& out,
                              const extension_runtime::SubagentCapability& capability) {
  return json::ObjectWriter(out)
      .field("supported", capability.supported)
      .field("mechanism", capability.mechanism)
      .field("reload", capability.reload)
      .field("emptyPromptMinimumVersion", capability.empty_prompt_minimum_version)
      .finish();
}

json::Status write_agent_capability(std::string& out, const subagents::SubagentAgent& agent) {
  return json::ObjectWriter(out)
      .field("agent", record_of(agent.agent, write_agent_descriptor))
      .field("capability", record_of(agent.capability, write_capability))
      .finish();
}

// Sibling of write_agent_capability with the same agent key, but with a state text in place of the
// capability object.
json::Status write_agent_reference(std::string& out,
                                   const subagents::SubagentAgentReference& reference) {
  return json::ObjectWriter(out)
      .field("agent", record_of(reference.agent, write_agent_descriptor))
      .field("state", subagents::agent_reference_state_text(reference.state))
      .finish();
}

}  // namespace

// members holds references here and not full members, so a reader who needs names has to match
// nameKey with the members written by write_subagent_entry or by the snapshot.
json::Status write_subagent(std::string& out, const subagents::Subagent& subagent) {
  return json::ObjectWriter(out)
      .field("id", subagent.id)
      .field("name", subagent.name)
      .field("description", subagent.description)
      .field("rolePrompt", subagent.role_prompt)
      .field("revision", subagent.revision)
      .list("members", subagent.members, write_skill_reference)
      .finish();
}

json::Status write_subagent_member(std::string& out, const subagents::SubagentMember& member) {
  return json::ObjectWriter(out)
      .field("nameKey", member.name_key)
      .field("name", member.name)
      .field("description", member.description)
      .field("reasonCode", member.reason_code)
      .finish();
}

// installed, configurationState and loadState are three separate facts, each taken from its own
// field. None is derived from another here, so a reader has to look at all three.
json::Status write_subagent_installation_state(std::string& out,
                                               const subagents::SubagentInstallationState& state) {
  return json::ObjectWriter(out)
      .field("agentId", state.agent_id)
      .field("installed", state.installed)
      .field("revision", state.revision)
      .field("configurationState", subagents::configuration_state_text(state.configuration_state))
      .list("dependencyIssues", state.dependency_issues, write_dependency_issue)
      .field("loadState", subagents::load_state_text(state.load_state))
      .field("diagnostics", state.diagnostics)
      .finish();
}

// members occurs twice in the result: inside subagent as bare references, and at this level with
// name, description and reasonCode. The two come from different fields, and nothing here checks
// that they agree.
json::Status write_subagent_entry(std::string& out, const subagents::SubagentView& entry) {
  return json::ObjectWriter(out)
      .field("subagent", record_of(entry.subagent, write_subagent))
      .list("members", entry.members, write_subagent_member)
      .field("agentIds", entry.agent_ids)
      .field("reasonCode", entry.reason_code)
      .list("installations", entry.installations, write_subagent_installation_state)
      .finish();
}

// One element of the agents list in a preview. It repeats the subagentId for each agent, so a
// change can be understood without the rest of the preview.
json::Status write_subagent_agent_change(std::string& out,
                                         const subagents::SubagentPreviewItem& change) {
  return json::ObjectWriter(out)
      .field("agent", record_of(change.agent, write_agent_descriptor))
      .field("subagentId", change.subagent_id)
      .field("action", subagents::preview_action_text(change.action))
      .field("paths", change.paths)
      .field("diagnostics", change.diagnostics)
      .finish();
}

// unavailableReason depends on its own field and not on available, so a reader should decide by
// available and take the reason as an addition.
json::Status write_agent_choice(std::string& out, const base::AgentInvocationDescriptor& choice) {
  return json::ObjectWriter(out)
      .field("agentId", choice.agent_id)
      .field("displayName", choice.display_name)
      .field("available", choice.available)
      .field_if_present("unavailableReason", choice.unavailable_reason)
      .list("supportedOutputFormats", choice.supported_output_formats,
            [](std::string& text, base::AgentOutputFormat format) {
              // The format is an enumeration, so it is turned into text first; the lambda joins
              // that step with the writing, as list wants one function per element.
              return write_text(text, base::agent_output_format_text(format));
            })
      .finish();
}

// The snapshot's own members list uses the same writer as the members of each entry, so the
// elements have the same keys in both places. All five lists are written in every answer.
Body subagents_snapshot_to_json_response(const subagents::SubagentsSnapshot& view) {
  return write_body([&view](std::string& out) {
    return json::ObjectWriter(out)
        .list("subagents", view.subagents, write_subagent_entry)
        .list("agents", view.agents, write_agent_capability)
        .list("agentReferences", view.agent_references, write_agent_reference)
        .list("members", view.members, write_subagent_member)
        .list("storageIssues", view.storage_issues, write_storage_issue)
        .finish();
  });
}

// The confirmation goes out under the same key that read_subagent_request accepts as an optional
// field, so renaming it here would part the two.
Body subagent_preview_to_json_response(const subagents::SubagentPreview& preview) {
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .field("confirmation", preview.confirmation)
        .list("agents", preview.agents, write_subagent_agent_change)
        .field("unchanged", preview.unchanged)
        .finish();
  });
}

// The state is written under its stored name, as in the operation response below, so both answers
// use the same set of texts if their states share a type.
Body subagent_command_result_to_json_response(const subagents::SubagentCommandResult& result) {
  return write_body([&result](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", result.operation_id)
        .field("cleanupPending", result.cleanup_pending)
        .field("state", persistence::stored_name(result.state))
        .field("unchanged", result.unchanged)
        .finish();
  });
}

Body optional_subagent_operation_to_json_response(
    const std::optional<subagents::SubagentOperationRecord>& operation) {
  // Answers before the lambda is built, because the lambda dereferences the optional for each key
  // without testing it.
  if (!operation) return null_response();
  // operationId is filled from the record's request_id, while the command result above takes it
  // from a field called operation_id. Both reach the reader under the same key.
  return write_body([&operation](std::string& out) {
    // Both id lists are sets: ascending byte order.
    return json::ObjectWriter(out)
        .field("operationId", operation->request_id)
        .field("state", persistence::stored_name(operation->state))
        .field("cleanupPending", operation->cleanup_pending)
        .field("subagentIds", operation->subagent_ids)
        .field("agentIds", operation->agent_ids)
        .finish();
  });
}

// A bare array with one object per choice in the order of the vector; agents that are not
// available are listed too, with available set to false.
Body agent_choices_to_json_response(const std::vector<base::AgentInvocationDescriptor>& choices) {
  return write_body(
      [&choices](std::string& out) { return json::write_list(out, choices, write_agent_choice); });
}

}  // namespace corvane::shell::wire
