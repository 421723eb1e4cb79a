// Rewriting the journal of an account import while it is "prepared": the step every disk change
// of the import calls after it records an identity, so that recovery always knows what the
// import made. Any thread; callers hold mutation.lock.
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

// The callback apply_import_entries saves through: `journal` takes the entries as they stand,
// then is written. `store` and `journal` must outlive the callback.
import_entries::SaveImportJournal account_import_journal_saver(
    const persistence::StateStore& store, std::string operation_id,
    persistence::AccountImportJournal& journal);

}  // namespace corvane::lifecycle
