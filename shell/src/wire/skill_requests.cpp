/*
 * Reads JSON arguments into the catalog's request types. Each read function lists a record's
 * fields and binds them to members of the output, and each matching from_value function passes
 * that reader to read_argument_value, so both ways in share one set of rules. The exceptions are
 * the target, which is read as part of the application request, and the command, which is
 * converted directly from a single value. Callers must check the status before using the output,
 * because fields are bound straight to it.
 */
#include "corvane/shell/wire/skill_requests.hpp"

#include <optional>
#include <string>

#include "corvane/shell/wire/argument_reading.hpp"

namespace corvane::shell::wire {
namespace {

// Exists just to give the reader something to match the choice against; the value is not copied
// into the request.
enum class AgentConflictChoice { use_center };

}  // namespace

json::Status read_skill_application_target(json::Reader& reader,
                                           catalog::SkillApplicationTarget& out) {
  // Doubles as the record of which variant was read: it stays empty for all detected agents and
  // holds an id for a single agent.
  std::optional<std::string> agent_id;
  // A failure returns from here, before the assignment below, so the caller's target keeps its
  // former value.
  CORVANE_TRY(json::read_internally_tagged(
      reader, "SkillApplicationTarget", "kind", k_skill_application_target_kinds,
      [&agent_id](json::Reader& fields, std::size_t variant) -> json::Status {
        // The variant is a position in k_skill_application_target_kinds. Position 1 means all
        // detected agents and any other position is read as a single agent, so reordering or
        // extending that table requires a change here.
        if (variant == 1)
          return json::RecordReader("variant SkillApplicationTarget::AllDetected").read(fields);
        // The id is read into a local and moved out only after the record was read successfully.
        // For variant 0 with agentId "a", agent_id becomes "a" and the target below is built with
        // agent("a").
        std::string id;
        CORVANE_TRY(json::RecordReader("variant SkillApplicationTarget::Agent")
                        .required("agentId", id)
                        .read(fields));
        agent_id = std::move(id);
        return {};
      }));
  out = agent_id ? catalog::SkillApplicationTarget::agent(std::move(*agent_id))
                 : catalog::SkillApplicationTarget::all_detected();
  return {};
}

json::Status read_skill_application_request(json::Reader& reader,
                                            catalog::SkillApplicationRequest& out) {
  // The target is an object of its own and is delegated to the reader above, while the command is
  // matched against the table of names. All five fields are required.
  return json::RecordReader("SkillApplicationRequest")
      .required("centerId", out.center_id)
      .required("target", out.target, read_skill_application_target)
      .required("command", out.command,
                enum_field<catalog::SkillApplicationCommand>(k_skill_application_commands))
      .required("revision", out.revision)
      .required("requestId", out.request_id)
      .read(reader);
}

json::Status read_agent_conflict_request(json::Reader& reader, catalog::AgentConflictRequest& out) {
  // The service knows one resolution only; the choice is read to refuse any other.
  AgentConflictChoice choice = AgentConflictChoice::use_center;
  // Unknown fields are refused, which matters because candidateItemId is optional: a misspelt key
  // is reported instead of passing as an absent candidate.
  return json::RecordReader("AgentConflictRequest", json::UnknownFields::reject)
      .required("centerId", out.center_id)
      .required("agentId", out.agent_id)
      .optional("candidateItemId", out.candidate_item_id)
      .required("choice", choice, enum_field<AgentConflictChoice>(k_agent_conflict_choices))
      .required("previewToken", out.preview_token)
      .required("requestId", out.request_id)
      .read(reader);
}

json::Status read_restore_agent_original_request(json::Reader& reader,
                                                 catalog::RestoreAgentOriginalRequest& out) {
  // All five fields are required, including the confirmation, which the restore preview writes
  // under the same key.
  return json::RecordReader("RestoreAgentOriginalRequest")
      .required("centerId", out.center_id)
      .required("agentId", out.agent_id)
      .required("originalId", out.original_id)
      .required("confirmation", out.confirmation)
      .required("requestId", out.request_id)
      .read(reader);
}

json::Status read_export_agent_original_request(json::Reader& reader,
                                                catalog::ExportAgentOriginalRequest& out) {
  // Refuses unknown fields, as the conflict request does; here every listed field is required.
  return json::RecordReader("ExportAgentOriginalRequest", json::UnknownFields::reject)
      .required("centerId", out.center_id)
      .required("originalId", out.original_id)
      .required("destination", out.destination)
      .required("requestId", out.request_id)
      .read(reader);
}

json::Result<catalog::SkillApplicationRequest> skill_application_request_from_value(
    const json::Value& value) {
  return read_argument_value<catalog::SkillApplicationRequest>(value,
                                                               read_skill_application_request);
}

json::Result<catalog::SkillApplicationCommand> skill_application_command_from_value(
    const json::Value& value) {
  // The position found in the table is cast straight to the enum, so the names must stand in the
  // order of the enumerators' values: position 1 becomes the enumerator whose value is 1. If no
  // position is found, CORVANE_TRY returns the failure before the cast.
  return static_cast<catalog::SkillApplicationCommand>(
      CORVANE_TRY(unit_variant_of(value, k_skill_application_commands)));
}

json::Result<catalog::AgentConflictRequest> agent_conflict_request_from_value(
    const json::Value& value) {
  return read_argument_value<catalog::AgentConflictRequest>(value, read_agent_conflict_request);
}

json::Result<catalog::RestoreAgentOriginalRequest> restore_agent_original_request_from_value(
    const json::Value& value) {
  return read_argument_value<catalog::RestoreAgentOriginalRequest>(
      value, read_restore_agent_original_request);
}

json::Result<catalog::ExportAgentOriginalRequest> export_agent_original_request_from_value(
    const json::Value& value) {
  return read_argument_value<catalog::ExportAgentOriginalRequest>(
      value, read_export_agent_original_request);
}

}  // namespace corvane::shell::wire
