// Rewriting the journal of an account import while it is "prepared": once the publication is
// done (the progress log folded in, account_import_progress.hpp), and when a roll-back names
// the folders it kept. Any thread; callers hold mutation.lock.
#pragma once

#include <string_view>

#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::lifecycle {

// The import's kind for a refused journal write.
AccountImportError account_import_journal_error(persistence::ImportJournalError error);

// The journal's compact JSON as the payload of the import's row, only while it is "prepared":
// a row in another state is unfinished work, a busy database busy, any other failure a state
// failure.
AccountImportResult<void> update_account_import_journal(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::AccountImportJournal& journal);

// The callback apply_import_entries records through: each step appended to the import's
// progress log.
import_entries::SaveImportJournal account_import_journal_saver(const persistence::StateStore& store,
                                                               std::string_view operation_id);

// The journal completed by the import's progress log is written into the row's payload, then the
// log, now redundant, is removed (a failed removal leaves a log that repeats the payload).
AccountImportResult<void> fold_account_import_progress(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::AccountImportJournal& journal);

}  // namespace corvane::lifecycle
