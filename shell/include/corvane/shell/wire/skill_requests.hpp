// Readers of the skill page's change requests: a skill application request with its target
// (tagged by `kind`) and command. Shape only: texts are taken as they are, and the request id's
// form is the skill actions' to check. Unknown keys are ignored; a known key given twice is
// refused. Plain functions; thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "corvane/catalog/applications/application_records.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"

namespace corvane::shell::wire {

// "enable", "disable".
inline constexpr std::array<std::string_view, 2> k_skill_application_commands = {"enable",
                                                                                 "disable"};
// "agent", "all_detected".
inline constexpr std::array<std::string_view, 2> k_skill_application_target_kinds = {
    "agent", "all_detected"};

json::Status read_skill_application_target(json::Reader& reader,
                                           catalog::SkillApplicationTarget& out);
json::Status read_skill_application_request(json::Reader& reader,
                                            catalog::SkillApplicationRequest& out);

// The `request` of `set_skill_applications`.
json::Result<catalog::SkillApplicationRequest> skill_application_request_from_value(
    const json::Value& value);
// The `command` of `command_skill_application`.
json::Result<catalog::SkillApplicationCommand> skill_application_command_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire
