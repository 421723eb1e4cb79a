#include "corvane/persistence/journal/journal_listings.hpp"

namespace corvane::persistence {
namespace {

std::string repository_text(const StateStoreError& error) {
  return "library repository failed: " + error.text();
}

// The rows are read under the connection lock, which is released before anything else runs.
StoreResult<std::vector<JournalRow>> read_journal_rows(
    const StateStore& store,
    std::expected<std::vector<JournalRow>, JournalReadError> (*read)(sqlite3*)) {
  auto guard = CORVANE_TRY(store.lock_connection());
  auto rows = read(guard.connection().handle());
  if (!rows) {
    if (rows.error().busy) return std::unexpected(StateStoreError::busy());
    return std::unexpected(StateStoreError::unreadable(rows.error().message));
  }
  return std::move(*rows);
}

}  // namespace

StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations(
    const StateStore& store, const CleanupChecks& checks) {
  auto rows = CORVANE_TRY(read_journal_rows(store, read_unfinished_mutation_rows));
  return keep_unfinished_mutations(rows, checks);
}

StoreResult<std::vector<JournalRow>> list_pending_mutations(const StateStore& store) {
  auto guard = CORVANE_TRY(store.lock_connection());
  auto rows = read_pending_mutation_rows(guard.connection());
  if (!rows) {
    if (rows.error().busy) return std::unexpected(StateStoreError::busy());
    return std::unexpected(StateStoreError::unreadable(rows.error().message));
  }
  return std::move(*rows);
}

base::MessageResult<std::vector<JournalRow>> list_lifecycle_mutations(const StateStore& store) {
  auto guard = store.lock_connection();
  if (!guard) return std::unexpected(repository_text(guard.error()));
  return list_lifecycle_mutations(guard->connection().handle());
}

}  // namespace corvane::persistence
