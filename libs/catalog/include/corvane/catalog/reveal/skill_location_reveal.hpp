// Revealing where a library skill's entry lies (or would lie) in an agent's skill folder, in the
// system file manager. Whatever is there does not matter: the skill's managed entry, the agent's
// own folder in conflict, or nothing yet.
//
// Blocking (waits for the opener program); any thread. Nothing is changed.
#pragma once

#include <string>
#include <string_view>

#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/catalog/service/skill_action_service.hpp"

namespace corvane::catalog {

inline constexpr std::string_view k_reveal_unsupported = "reveal_unsupported";
inline constexpr std::string_view k_reveal_unsupported_message =
    "Skill location reveal is unavailable on this host";
inline constexpr std::string_view k_reveal_failed = "reveal_failed";

// "unsafe_skill_name" before the agent is looked at; "reveal_unsupported" without a revealer;
// a revealer's failure as "reveal_failed" with its text (or "reveal_unsupported" for that text).
ActionResult<void> reveal_skill_location(const SkillActionService& service,
                                         const std::string& center_id, const std::string& agent_id);

}  // namespace corvane::catalog
