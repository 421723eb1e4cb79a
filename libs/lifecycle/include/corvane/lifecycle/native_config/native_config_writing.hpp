// Carrying out a planned native configuration change on disk, and later finishing or undoing
// it, so that a crash at any point can be recovered. A native file is never written in place:
// the new text goes to the staging file beside it, is flushed, and its identity is journaled
// before anything visible changes; the old file is moved aside under its backup name and the
// staged file is hard-linked into its place. Until the change is finished the old text
// survives in the backup and the new one in the staging file, and every later step recognises
// the files it made by identity and text, never by name alone.
//
// A staged file takes the permission bits of the file it replaces, so a read-only file stays
// read-only. Every operation stops at its first failure and leaves the files as they are; the
// journal, with the identities persisted so far, is what recovery works from. Runs under
// mutation.lock on the caller's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"

namespace corvane::lifecycle::native_config {

inline constexpr std::string_view k_native_config_unwritable = "subagent_native_config_unwritable";

// Saves the journal as it now stands (the payload of the change's journal row).
using PersistJournal =
    std::function<base::MessageResult<void>(const persistence::SubagentConfigJournal&)>;

// Creates the folders, stages, moves aside and links every file, calling `persist` after each
// identity it records in `journal`.
base::MessageResult<void> write_native_config_files(persistence::SubagentConfigJournal& journal,
                                                    const PersistJournal& persist);

// Between writing and committing: every file still holds what this change put there.
base::MessageResult<void> check_native_files_unchanged(
    const persistence::SubagentConfigJournal& journal);

// After the commit: removes the staging names and the backups. Created folders stay.
base::MessageResult<void> finish_native_config_files(
    const persistence::SubagentConfigJournal& journal);

// Instead of the commit: puts every file back as it was and removes the folders this change
// made while they are empty.
base::MessageResult<void> roll_back_native_config_files(
    const persistence::SubagentConfigJournal& journal);

// The backup, when there is one, holds the text the file had before.
base::MessageResult<void> native_backup_matches(const persistence::FileTarget& target);

// Whether `path` holds this change's staged file with its planned text.
base::MessageResult<bool> is_staged_file(const persistence::FileTarget& target,
                                         const std::filesystem::path& path);

}  // namespace corvane::lifecycle::native_config
