/*
 * Saves an account import's journal into its mutation row and turns journal errors into account
 * import errors. The saver callback puts the new entries into the caller's journal, then the whole
 * journal is serialized and written again.
 */
#include "corvane/persistence/imports/account_import_journal_updates.hpp"

#include <string>
#include <utility>

#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::persistence {

AccountImportError account_import_journal_error(ImportJournalError error) {
  using Kind = AccountImportError::Kind;
  switch (error) {
    case ImportJournalError::busy:
      return AccountImportError(Kind::busy);
    case ImportJournalError::unfinished_work:
      return AccountImportError(Kind::unfinished_work);
    case ImportJournalError::state_failure:
      break;
  }
  return AccountImportError(Kind::state_failure);
}

AccountImportResult<void> update_account_import_journal(const StateStore& store,
                                                        std::string_view operation_id,
                                                        const AccountImportJournal& journal) {
  using Kind = AccountImportError::Kind;
  auto payload = json::to_record_text(journal);
  if (!payload) return std::unexpected(AccountImportError(Kind::state_failure));
  // The payload goes before the id in this call; both convert to string_view, so a swap would
  // still compile.
  auto updated = update_import_payload(store, *payload, operation_id);
  if (!updated) return std::unexpected(account_import_journal_error(updated.error()));
  return {};
}

import_entries::SaveImportJournal account_import_journal_saver(const StateStore& store,
                                                               std::string operation_id,
                                                               AccountImportJournal& journal) {
  // The store and the journal are captured by reference and must outlive the returned callable,
  // which owns only the id.
  return [&store, &journal,
          id = std::move(operation_id)](const Entries& entries) -> AccountImportResult<void> {
    // The journal in memory takes the entries before the write, so it holds them even when saving
    // fails.
    journal.entries = entries;
    return update_account_import_journal(store, id, journal);
  };
}

}  // namespace corvane::persistence
