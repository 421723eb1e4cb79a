// Readers of the skill page's change requests: a skill application request with its target
// (tagged by `kind`) and command, an agent conflict resolution, and the restore and export of a
// saved agent original. Shape only: texts are taken as they are, and the request id's form is
// the skill actions' to check. The conflict and export requests refuse unknown keys, the others
// ignore them; a known key given twice is refused. Plain functions; thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/catalog/conflicts/agent_conflicts.hpp"
#include "corvane/catalog/originals/agent_originals.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell::wire {

// "enable", "disable".
inline constexpr std::array<std::string_view, 2> k_skill_application_commands = {"enable",
                                                                                 "disable"};
// "agent", "all_detected".
inline constexpr std::array<std::string_view, 2> k_skill_application_target_kinds = {
    "agent", "all_detected"};

// The one choice of a conflict resolution.
inline constexpr std::array<std::string_view, 1> k_agent_conflict_choices = {"use_center"};

json::Status read_skill_application_target(json::Reader& reader,
                                           catalog::SkillApplicationTarget& out);
json::Status read_skill_application_request(json::Reader& reader,
                                            catalog::SkillApplicationRequest& out);

json::Status read_agent_conflict_request(json::Reader& reader, catalog::AgentConflictRequest& out);
json::Status read_restore_agent_original_request(json::Reader& reader,
                                                 catalog::RestoreAgentOriginalRequest& out);
json::Status read_export_agent_original_request(json::Reader& reader,
                                                catalog::ExportAgentOriginalRequest& out);

// The `request` of `set_skill_applications`.
json::Result<catalog::SkillApplicationRequest> skill_application_request_from_value(
    const json::Value& value);
// The `command` of `command_skill_application`.
json::Result<catalog::SkillApplicationCommand> skill_application_command_from_value(
    const json::Value& value);

// The `request` of `resolve_agent_conflict`.
json::Result<catalog::AgentConflictRequest> agent_conflict_request_from_value(
    const json::Value& value);
// The `request` of `restore_agent_original`.
json::Result<catalog::RestoreAgentOriginalRequest> restore_agent_original_request_from_value(
    const json::Value& value);
// The `request` of `export_agent_original`.
json::Result<catalog::ExportAgentOriginalRequest> export_agent_original_request_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire
