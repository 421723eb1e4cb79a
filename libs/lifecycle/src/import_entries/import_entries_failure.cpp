#include "corvane/lifecycle/import_entries/import_entries_failure.hpp"

#include <utility>

namespace corvane::lifecycle::import_entries {

ImportEntriesFailure ImportEntriesFailure::stale(std::string detail) {
  return {Kind::stale, std::move(detail), std::nullopt};
}
ImportEntriesFailure ImportEntriesFailure::storage(std::string detail) {
  return {Kind::storage, std::move(detail), std::nullopt};
}
ImportEntriesFailure ImportEntriesFailure::recovery(std::string detail) {
  return {Kind::recovery, std::move(detail), std::nullopt};
}
ImportEntriesFailure ImportEntriesFailure::journal(AccountImportError error) {
  return {Kind::journal, error.code(), std::move(error)};
}
ImportEntriesFailure ImportEntriesFailure::busy(std::string detail) {
  return {Kind::busy, std::move(detail), std::nullopt};
}

AccountImportError to_account_import_error(const ImportEntriesFailure& failure) {
  switch (failure.kind) {
    case ImportEntriesFailure::Kind::stale:
      return AccountImportError(AccountImportError::Kind::stale);
    case ImportEntriesFailure::Kind::busy:
      return AccountImportError(AccountImportError::Kind::busy);
    case ImportEntriesFailure::Kind::journal:
      if (failure.journal_error) return *failure.journal_error;
      break;
    case ImportEntriesFailure::Kind::storage:
    case ImportEntriesFailure::Kind::recovery:
      break;
  }
  return AccountImportError(AccountImportError::Kind::state_failure);
}

}  // namespace corvane::lifecycle::import_entries
