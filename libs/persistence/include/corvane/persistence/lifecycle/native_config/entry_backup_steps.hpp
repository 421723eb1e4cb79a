// Moving an object in an agent's folder (a native configuration file, a managed entry, an
// exported copy) aside under a backup name and back again, checked by identity at every step.
//
// Each step recognises the state in which its work is already done and then succeeds without
// touching the disk, so a journaled change can repeat it after an interruption; any other state
// is refused with "application_recovery_required" and the disk is left as it was. Renames never
// replace what is at their destination. Failures are texts: a code, "Agent entry has no parent"
// or the system's message. No locks; callers hold mutation.lock. Thread-safe; no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "corvane/persistence/artifacts/message_result.hpp"
#include "corvane/persistence/records/entry_backup.hpp"

namespace corvane::persistence::native_config {

inline constexpr std::string_view k_application_recovery_required = "application_recovery_required";
inline constexpr std::string_view k_invalid_application_request = "invalid_application_request";
inline constexpr std::string_view k_entry_has_no_parent = "Agent entry has no parent";

// Whether anything is at the path, a dangling link included; a not-found error is false, any
// other error its text.
MessageResult<bool> entry_exists(const std::filesystem::path& path);

// The identity of the entry at the path itself (a link's own), or the system's message.
MessageResult<EntryIdentity> read_entry_identity(const std::filesystem::path& path);

// A backup of `entry` to `backup`: the backup path must be free, and the entry's present
// identity is recorded.
MessageResult<EntryBackup> new_entry_backup(const std::filesystem::path& entry,
                                            const std::filesystem::path& backup);

// A backup beside the entry named ".corvane-<operation id>-<index>-disabled".
MessageResult<EntryBackup> plan_entry_backup(const std::filesystem::path& entry,
                                             std::string_view operation_id, std::size_t index);

// Renames the entry to its backup name while it still has the recorded identity and the name
// is free.
MessageResult<void> move_entry_to_backup(const EntryBackup& backup);

// Removes the backup while it has the recorded identity; a missing backup is success.
MessageResult<void> remove_entry_backup(const EntryBackup& backup);

// Renames the backup back to the entry path, which must be free; an entry that is back with
// the recorded identity while no backup exists is success.
MessageResult<void> restore_entry_from_backup(const EntryBackup& backup);

}  // namespace corvane::persistence::native_config
