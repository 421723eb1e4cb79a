// Carrying out the planned agent entries of an account import on disk, and later checking,
// finishing or undoing them, so that an interruption at any point can be recovered from what
// the journal recorded.
//
// Apply runs in three passes: the folders above missing skill roots, then every new link staged
// under its hidden name (the step recorded after each folder and each target, so that recovery
// knows every object the import made), then the publication: replacements swapped in, removed
// entries moved aside to their backups, new links renamed onto their entries. Nothing the user
// had at an entry path is deleted before the import is committed; until it is finished the old
// object survives under its parking or backup name. Every pass re-checks the agents' roots
// first, so a root replaced by a link or moved out of its home stops the import before anything
// else is touched.
//
// No locks: callers hold mutation.lock; the recording callback writes the import's progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/json/value.hpp"
#include "corvane/lifecycle/import_entries/import_entries_failure.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::lifecycle::import_entries {

// The step of apply that just ran, whether it succeeded or not: the folder or the target at
// `index` of the entries.
struct ImportEntriesStep {
  enum class Kind : std::uint8_t { directory, target };

  Kind kind = Kind::directory;
  std::size_t index = 0;

  friend bool operator==(const ImportEntriesStep&, const ImportEntriesStep&) = default;
};

// Records the step's outcome (`entries` as they now stand) while the import's row is
// "prepared". Only the named folder or target changed, so a record of that one is enough; the
// last target's record must be durable when the callback returns, since the publication that
// follows moves staged links onto entry paths.
using SaveImportJournal = std::function<AccountImportResult<void>(
    const persistence::Entries& entries, ImportEntriesStep step)>;

ImportEntriesResult<void> apply_import_entries(persistence::Entries& entries,
                                               const SaveImportJournal& save);

// Inside the commit: every entry and every moved-aside object is still what the import made or
// kept; a stale failure otherwise.
ImportEntriesResult<void> check_import_entries(const persistence::Entries& entries);

// After the commit: removes the parked originals, backups and leftover staging names.
// Repeatable; any failure is a recovery failure.
ImportEntriesResult<void> finish_import_entries(const persistence::Entries& entries);

// Instead of the commit: every entry back as it was, in reverse order, then the created folders
// deepest first. Repeatable; any failure is a recovery failure.
ImportEntriesResult<void> roll_back_import_entries(const persistence::Entries& entries);

// Whether a staging, parking or backup object of the import is still on disk; an I/O error
// other than "not found" gives its text.
base::MessageResult<bool> import_entries_residue_exists(const persistence::Entries& entries);

// The change of a target read from the JSON value of its "change" key: an object with exactly
// one of "Keep", "Create", "Replace", "Remove", each read by its record's reader; null is taken
// only for "Remove".
json::Result<persistence::EntryChange> read_entry_change(const json::Value& value);

json::Result<std::string> serialize_import_entries(const persistence::Entries& entries);
json::Result<std::string> serialize_entry_target(const persistence::EntryTarget& target);
json::Result<std::string> serialize_entry_change(const persistence::EntryChange& change);

}  // namespace corvane::lifecycle::import_entries
