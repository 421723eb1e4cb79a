/*
 * Moves an entry aside by renaming it and can put it back, letting a step proceed only when the
 * path holds the object whose identity was recorded. One group works on an EntryBackup, which is
 * planned first, then moved, and finally removed or restored. The other renames a conflicting
 * entry to the path carried by its AgentConflictMutation. Removing, restoring and
 * ensure_conflict_entry_renamed accept that their work is already done, so they can be repeated
 * after an interruption.
 */
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"

#include <string>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"

namespace corvane::lifecycle {
namespace {

// Whether the path holds the object recorded as `original`; a missing path is no.
base::MessageResult<bool> holds_identity(const std::filesystem::path& path,
                                         const persistence::EntryIdentity& original) {
  if (!CORVANE_TRY(entry_exists(path))) return false;
  return same_entry_identity(original, CORVANE_TRY(read_entry_identity(path)));
}

base::MessageResult<const std::filesystem::path*> rename_path_of(
    const persistence::AgentConflictMutation& mutation) {
  // The returned pointer leads into the mutation, which must outlive its use.
  if (!mutation.rename_path) return persistence::fail(k_agent_conflict_stale);
  return &*mutation.rename_path;
}

}  // namespace

base::MessageResult<persistence::EntryBackup> new_entry_backup(
    const std::filesystem::path& entry, const std::filesystem::path& backup) {
  // The backup path must be free before the identity is read, because the later move is a rename
  // to that path.
  if (CORVANE_TRY(entry_exists(backup))) return persistence::fail(k_application_recovery_required);
  persistence::EntryIdentity original = CORVANE_TRY(read_entry_identity(entry));
  return persistence::EntryBackup{entry, backup, original};
}

base::MessageResult<persistence::EntryBackup> plan_entry_backup(const std::filesystem::path& entry,
                                                                std::string_view operation_id,
                                                                std::size_t index) {
  // Only a valid UUID may enter the file name. With index 2 the backup is called .corvane-, the
  // id, then -2-disabled, and it sits in the entry's own folder, so moving it is a rename within
  // one directory.
  if (!base::Uuid::parse(operation_id)) return persistence::fail(k_invalid_application_request);
  const std::filesystem::path parent = CORVANE_TRY(entry_parent(entry));
  std::string name = ".corvane-";
  name.append(operation_id);
  name += '-';
  name += std::to_string(index);
  name += "-disabled";
  return new_entry_backup(entry, parent / name);
}

// Repeats the planning checks, since the entry may have been replaced or the backup name taken in
// the meantime. Unlike the restore, it does not accept a move that has already happened.
base::MessageResult<void> move_entry_to_backup(const persistence::EntryBackup& backup) {
  if (!CORVANE_TRY(holds_identity(backup.entry, backup.original))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(entry_exists(backup.backup)))
    return persistence::fail(k_application_recovery_required);
  return rename_entry_path(backup.entry, backup.backup);
}

base::MessageResult<void> remove_entry_backup(const persistence::EntryBackup& backup) {
  // A missing backup counts as already removed. One with a different identity is left in place and
  // reported.
  if (!CORVANE_TRY(entry_exists(backup.backup))) return {};
  if (CORVANE_TRY(holds_identity(backup.backup, backup.original))) {
    return persistence::remove_moved_aside_entry(backup.backup);
  }
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<void> restore_entry_from_backup(const persistence::EntryBackup& backup) {
  const bool backup_present = CORVANE_TRY(entry_exists(backup.backup));
  // No backup and the original in its old place means that there is nothing to undo. In the other
  // accepted state the backup holds the original and the entry's name is free; every other mixture
  // needs recovery, so nothing gets overwritten.
  if (!backup_present && CORVANE_TRY(holds_identity(backup.entry, backup.original))) return {};
  if (!backup_present || !CORVANE_TRY(holds_identity(backup.backup, backup.original))) {
    return persistence::fail(k_application_recovery_required);
  }
  if (CORVANE_TRY(entry_exists(backup.entry)))
    return persistence::fail(k_application_recovery_required);
  return rename_entry_path(backup.backup, backup.entry);
}

bool is_reserved_device_name(std::string_view name) {
  // Only the part before the first dot counts, and letter case does not. So com1.txt is reserved
  // through its stem COM1, while COM0 and COM10 are not.
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

base::MessageResult<void> rename_conflict_entry(
    const persistence::AgentConflictMutation& mutation) {
  const std::filesystem::path& rename_path = *CORVANE_TRY(rename_path_of(mutation));
  const persistence::EntryIdentity expected =
      CORVANE_TRY(parse_entry_identity_json(mutation.expected_entry_identity));
  const std::filesystem::path& entry = mutation.entry.entry_path;
  if (!CORVANE_TRY(holds_identity(entry, expected)))
    return persistence::fail(k_agent_conflict_stale);
  if (CORVANE_TRY(entry_exists(rename_path))) return persistence::fail(k_agent_conflict_stale);
  return rename_entry_path(entry, rename_path);
}

base::MessageResult<void> ensure_conflict_entry_renamed(
    const persistence::AgentConflictMutation& mutation) {
  const std::filesystem::path& rename_path = *CORVANE_TRY(rename_path_of(mutation));
  // If the rename path already holds the expected object, the work is done. If it holds something
  // else, control falls through to rename_conflict_entry, which refuses an occupied rename path as
  // stale.
  if (CORVANE_TRY(entry_exists(rename_path))) {
    const persistence::EntryIdentity current = CORVANE_TRY(read_entry_identity(rename_path));
    const persistence::EntryIdentity expected =
        CORVANE_TRY(parse_entry_identity_json(mutation.expected_entry_identity));
    if (same_entry_identity(expected, current)) return {};
  }
  return rename_conflict_entry(mutation);
}

base::MessageResult<void> restore_conflict_entry(
    const persistence::AgentConflictMutation& mutation) {
  const std::filesystem::path& rename_path = *CORVANE_TRY(rename_path_of(mutation));
  const persistence::EntryIdentity expected =
      CORVANE_TRY(parse_entry_identity_json(mutation.expected_entry_identity));
  const std::filesystem::path& entry = mutation.entry.entry_path;
  // An occupied entry path is fine only when it holds the expected object and the rename path is
  // empty, meaning that the entry is already back. Otherwise the rename below would meet a name in
  // use.
  if (CORVANE_TRY(entry_exists(entry))) {
    if (CORVANE_TRY(holds_identity(entry, expected)) && !CORVANE_TRY(entry_exists(rename_path))) {
      return {};
    }
    return persistence::fail(k_application_recovery_required);
  }
  if (!CORVANE_TRY(holds_identity(rename_path, expected))) {
    return persistence::fail(k_application_recovery_required);
  }
  return rename_entry_path(rename_path, entry);
}

}  // namespace corvane::lifecycle
