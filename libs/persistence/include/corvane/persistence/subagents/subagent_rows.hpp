// Reading the subagent tables of the state database as one state: `subagents`, their members
// in `subagent_skills` and the installations in `subagent_installations`. The journaled
// changes of these tables belong to the lifecycle; the store only reads them back, for the
// lifecycle and for snapshot capture.
//
// Thread-safety: runs on a connection whose lock the caller holds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"

namespace corvane::persistence {

inline constexpr std::string_view subagent_state_invalid_text = "subagent_state_invalid";

// Subagents by name key then id, each with its members by name key; installations by subagent
// id then agent id. "subagent_storage_failed" when a statement or row fails,
// "subagent_state_invalid" when an installation's stored text does not read.
base::MessageResult<SubagentsState> load_subagents_state(Connection& connection);

}  // namespace corvane::persistence
