// The entry through which a native subagent installation reaches one of its member skills, when
// an account import plans the installations of an agent: the member's planned entry for that
// agent, which must be kept, created or replaced by the import (not removed), and, when it is
// kept as it is, must still be a link to its target.
//
// Thread-safety: no state; looks at the disk afresh for a kept entry.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::persistence {

inline constexpr std::string_view k_subagent_dependencies_not_enabled =
    "subagent_dependencies_not_enabled";

// The entry path as text; "subagent_dependencies_not_enabled" (no such entry, or a kept entry
// that no longer links to its target), "subagent_member_unavailable" (a path that is not UTF-8)
// or the message of a failed link check.
base::MessageResult<std::string> resolve_subagent_member_entry(std::string_view member_key,
                                                               std::span<const EntryTarget> targets,
                                                               std::string_view agent_id);

}  // namespace corvane::persistence
