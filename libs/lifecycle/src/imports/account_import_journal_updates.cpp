/*
 * Stores an import's journal as the payload of its mutation and connects it with the progress log.
 * Single steps go to the log through the saver; folding writes the whole journal to the payload
 * and then drops the log.
 */
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"

#include <memory>
#include <string>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/imports/account_import_progress.hpp"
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
  // A journal that cannot be serialized leaves the stored payload as it was.
  if (!payload) return std::unexpected(AccountImportError(Kind::state_failure));
  auto updated = persistence::update_import_payload(store, *payload, operation_id);
  if (!updated) return std::unexpected(account_import_journal_error(updated.error()));
  return {};
}

import_entries::SaveImportJournal account_import_journal_saver(const persistence::StateStore& store,
                                                               std::string_view operation_id) {
  // The progress object is shared, so copies of the saver use the same open log. Making a saver
  // creates no file; the first recorded step does.
  return account_import_progress_saver(
      std::make_shared<AccountImportProgress>(account_import_progress_path(store, operation_id)));
}

AccountImportResult<void> fold_account_import_progress(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::AccountImportJournal& journal) {
  // The payload must be stored before the log goes: if this fails, the log stays and still holds
  // the steps. A log that cannot be removed merely repeats the payload, so that failure is
  // ignored.
  CORVANE_TRY(update_account_import_journal(store, operation_id, journal));
  (void)remove_account_import_progress(account_import_progress_path(store, operation_id));
  return {};
}

}  // namespace corvane::lifecycle
