// The rows an account import writes for its agent entries, inside the import's commit
// transaction (after the library rows are rebuilt, before the state becomes "committed"): the
// forgotten applications are dropped, and each target's managed entry and application are
// written again from the journal, with the identity the entry has on disk. A target whose skill
// has no row after the rebuild is skipped.
//
// Neither begins nor ends the transaction; the caller holds the connection lock.
#pragma once

#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::lifecycle::import_entries {

// Unreadable "invalid account import state" for a path that is not UTF-8 or an identity that
// cannot be recorded; a busy database is the store's busy error, any other failure a database
// error.
persistence::StoreResult<void> write_import_application_rows(persistence::Connection& connection,
                                                             const persistence::Entries& entries);

// check_import_entries as the commit's step: a stale failure is a device conflict.
AccountImportResult<void> check_import_entries_at_commit(const persistence::Entries& entries);

}  // namespace corvane::lifecycle::import_entries
