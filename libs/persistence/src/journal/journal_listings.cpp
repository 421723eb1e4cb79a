#include "corvane/persistence/journal/journal_listings.hpp"

#include <sqlite3.h>

namespace corvane::persistence {
namespace {

// The rows are read under the connection lock, which is released before anything else runs.
template <typename Read>
StoreResult<std::vector<JournalRow>> read_journal_rows(const StateStore& store, Read&& read) {
  auto guard = CORVANE_TRY(store.lock_connection());
  auto rows = read(guard.connection());
  if (!rows) {
    if (rows.error().busy) return std::unexpected(StateStoreError::busy());
    // A query or a column that failed is the database's failure, with its message.
    return std::unexpected(StateStoreError::database(
        DatabaseError::sqlite(SQLITE_ERROR, SQLITE_ERROR, std::move(rows.error().message))));
  }
  return std::move(*rows);
}

}  // namespace

StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations(
    const StateStore& store, const CleanupChecks& checks) {
  SettledRows& settled = store.database().settled_mutations();
  std::vector<std::int64_t> rowids;
  auto rows = CORVANE_TRY(read_journal_rows(
      store, [&](Connection& c) { return read_unsettled_mutation_rows(c, settled, rowids); }));
  return keep_unsettled_mutations(rows, rowids, checks, settled);
}

StoreResult<std::vector<JournalRow>> list_pending_mutations(const StateStore& store) {
  return read_journal_rows(store, [](Connection& c) { return read_pending_mutation_rows(c); });
}

base::MessageResult<std::vector<JournalRow>> list_lifecycle_mutations(const StateStore& store) {
  // A poisoned lock reads as the library's lock error.
  auto guard = store.database().lock_state_connection();
  if (!guard) return std::unexpected(guard.error().message());
  return list_lifecycle_mutations(guard->connection().handle());
}

}  // namespace corvane::persistence
