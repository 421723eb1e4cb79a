// The name a user chose for their own skill folder that conflicts with a library skill: it must
// be a portable folder name, not taken by any library skill (by name key), and free in the
// agent's skill folder. Holds the database connection's lock only for its one query.
#pragma once

#include <filesystem>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_invalid_skill_name = "invalid_skill_name";
inline constexpr const char* k_skill_name_conflict = "skill_name_conflict";

// Whether `name` can name a skill's folder on every agent's disk: one folder name of at most 255
// bytes, trimmed and in NFC, not starting with "." nor ending in a space or ".", without control
// characters or any of " * / : < > ? \ |, and no device name.
bool portable_skill_name(std::string_view name);

// The folder's new path: the plan's skill root joined with the name.
base::MessageResult<std::filesystem::path> check_skill_name_free(
    persistence::StateDatabase& database, const persistence::AgentEntryPlan& entry,
    std::string_view name);

}  // namespace corvane::lifecycle
