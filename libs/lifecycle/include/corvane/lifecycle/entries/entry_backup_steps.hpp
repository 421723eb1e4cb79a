// Moving an object in an agent's folder aside so that it can be brought back: a backup under a
// hidden sibling name, and the rename of an agent's own conflicting skill folder to a name the
// user chose. Identities are recorded before the move and compared before every later step; the
// state in which a step's work is done is accepted, anything else refused with the disk left
// as it was. No locks: callers hold mutation.lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/persistence/records/agent_conflict_mutation.hpp"
#include "corvane/persistence/records/entry_backup.hpp"

namespace corvane::lifecycle {

base::MessageResult<persistence::EntryBackup> new_entry_backup(const std::filesystem::path& entry,
                                                               const std::filesystem::path& backup);
// A backup at ".corvane-<operation id>-<index>-disabled" beside the entry.
base::MessageResult<persistence::EntryBackup> plan_entry_backup(const std::filesystem::path& entry,
                                                                std::string_view operation_id,
                                                                std::size_t index);
base::MessageResult<void> move_entry_to_backup(const persistence::EntryBackup& backup);
// Deletes the backup once the operation is final; repeatable.
base::MessageResult<void> remove_entry_backup(const persistence::EntryBackup& backup);
// Puts the backup back at a free entry path; repeatable.
base::MessageResult<void> restore_entry_from_backup(const persistence::EntryBackup& backup);

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 before the first dot, in any ASCII case: names other
// systems cannot hold, refused so that a library stays portable.
bool is_reserved_device_name(std::string_view name);

// Moves the user's conflicting folder to the mutation's rename path.
base::MessageResult<void> rename_conflict_entry(const persistence::AgentConflictMutation& mutation);
// The same, accepting a rename already done; repeatable.
base::MessageResult<void> ensure_conflict_entry_renamed(
    const persistence::AgentConflictMutation& mutation);
// Moves the user's folder back; repeatable.
base::MessageResult<void> restore_conflict_entry(
    const persistence::AgentConflictMutation& mutation);

}  // namespace corvane::lifecycle
