// Recovery of the single-application journal entries ("enable_skill", "disable_skill",
// "repair_skill"), which the system no longer writes but which an older state database may
// still hold unfinished.
//
// A "prepared" entry is undone: an entry moved aside into `content/.entries/<id>/entry` is put
// back (the library's own link or copy at the entry path is removed first), and an entry that
// was created without moving anything aside is removed when it is ours; the entry becomes
// "rolled_back". A "committed" entry is finished: an enabled or repaired entry that went
// missing is linked again, one that points elsewhere stops the run; the entry becomes
// "completed". The staging folder is removed either way.
//
// The caller holds mutation.lock. The connection lock is held only while the rows are read and
// while each state is written. Failures are texts: "application_recovery_required" when
// something that is not ours stands where a moved entry must go back, "committed Skill entry is
// occupied by an unknown target", a payload reader's message, or the failing layer's message.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view mutation_kind_enable_skill = "enable_skill";
inline constexpr std::string_view mutation_kind_disable_skill = "disable_skill";
inline constexpr std::string_view mutation_kind_repair_skill = "repair_skill";

inline constexpr std::string_view k_committed_entry_occupied =
    "committed Skill entry is occupied by an unknown target";

// Settles every unfinished entry of the three kinds, in id order, stopping at the first failure;
// the entries after it keep their states.
base::MessageResult<void> recover_skill_application_entries(const persistence::StateStore& store);

}  // namespace corvane::lifecycle
