#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"

#include <string>
#include <utility>

#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle {

AccountImportError account_import_journal_error(persistence::ImportJournalError error) {
  using Kind = AccountImportError::Kind;
  switch (error) {
    case persistence::ImportJournalError::busy:
      return AccountImportError(Kind::busy);
    case persistence::ImportJournalError::unfinished_work:
      return AccountImportError(Kind::unfinished_work);
    case persistence::ImportJournalError::state_failure:
      break;
  }
  return AccountImportError(Kind::state_failure);
}

AccountImportResult<void> update_account_import_journal(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::AccountImportJournal& journal) {
  using Kind = AccountImportError::Kind;
  auto payload = json::to_record_text(journal);
  if (!payload) return std::unexpected(AccountImportError(Kind::state_failure));
  auto updated = persistence::update_import_payload(store, *payload, operation_id);
  if (!updated) return std::unexpected(account_import_journal_error(updated.error()));
  return {};
}

import_entries::SaveImportJournal account_import_journal_saver(
    const persistence::StateStore& store, std::string operation_id,
    persistence::AccountImportJournal& journal) {
  return [&store, &journal, id = std::move(operation_id)](
             const persistence::Entries& entries) -> AccountImportResult<void> {
    journal.entries = entries;
    return update_account_import_journal(store, id, journal);
  };
}

}  // namespace corvane::lifecycle
