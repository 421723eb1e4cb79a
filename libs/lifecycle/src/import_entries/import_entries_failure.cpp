/*
 * Builds the failures of the import's entry steps and translates them into account import errors.
 * Only a journal failure carries an underlying error, and only an occupied one lists entries.
 */
#include "corvane/lifecycle/import_entries/import_entries_failure.hpp"

#include <utility>

namespace corvane::lifecycle::import_entries {

ImportEntriesFailure ImportEntriesFailure::stale(std::string detail) {
  return {Kind::stale, std::move(detail), std::nullopt, {}};
}
ImportEntriesFailure ImportEntriesFailure::storage(std::string detail) {
  return {Kind::storage, std::move(detail), std::nullopt, {}};
}
ImportEntriesFailure ImportEntriesFailure::recovery(std::string detail) {
  return {Kind::recovery, std::move(detail), std::nullopt, {}};
}
ImportEntriesFailure ImportEntriesFailure::journal(AccountImportError error) {
  // Braced initializers run left to right, so the code is read before the error is moved away.
  return {Kind::journal, error.code(), std::move(error), {}};
}
ImportEntriesFailure ImportEntriesFailure::busy(std::string detail) {
  return {Kind::busy, std::move(detail), std::nullopt, {}};
}

ImportEntriesFailure ImportEntriesFailure::occupied(
    std::vector<sync_contracts::EntryInTheWay> entries) {
  // The kind is stale, so a filled in_the_way list is what sets this failure apart.
  ImportEntriesFailure failure{Kind::stale, "an entry is in the way", std::nullopt, {}};
  failure.in_the_way = std::move(entries);
  return failure;
}

// The general translation below reduces an occupied failure to plain stale; this one keeps its
// entries.
AccountImportError device_conflict_of(const ImportEntriesFailure& failure) {
  return AccountImportError::device_conflict(failure.in_the_way);
}

AccountImportError to_account_import_error(const ImportEntriesFailure& failure) {
  switch (failure.kind) {
    case ImportEntriesFailure::Kind::stale:
      return AccountImportError(AccountImportError::Kind::stale);
    case ImportEntriesFailure::Kind::busy:
      return AccountImportError(AccountImportError::Kind::busy);
    case ImportEntriesFailure::Kind::journal:
      // Without an underlying error it ends as state_failure, like storage and recovery.
      if (failure.journal_error) return *failure.journal_error;
      break;
    case ImportEntriesFailure::Kind::storage:
    case ImportEntriesFailure::Kind::recovery:
      break;
  }
  return AccountImportError(AccountImportError::Kind::state_failure);
}

}  // namespace corvane::lifecycle::import_entries
