#include "corvane/persistence/journal/unfinished_listing.hpp"

#include <utility>

#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::persistence {

std::string_view mutation_recovery_status(std::string_view kind, std::string_view state) {
  if (state == "completed") return k_status_incomplete_mutation_cleanup;
  if (kind == mutation_kind_ingest && state == "prepared") return k_status_incomplete_ingest;
  if (kind == mutation_kind_remove_managed) {
    if (state == "prepared") return k_status_incomplete_removal;
    if (state == "committed") return k_status_incomplete_removal_cleanup;
  }
  return k_status_incomplete_mutation;
}

StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations_port(
    const StateStore& store, const CleanupChecks& checks) {
  std::vector<JournalRow> rows;
  {
    auto guard = CORVANE_TRY(store.lock_connection());
    auto read = read_unfinished_mutation_rows(guard.connection().handle());
    if (!read) {
      if (read.error().busy) return std::unexpected(StateStoreError::busy());
      return std::unexpected(StateStoreError::unreadable(read.error().message));
    }
    rows = std::move(*read);
  }
  std::vector<UnfinishedMutation> unfinished;
  for (const JournalRow& row : rows) {
    if (row.state == "completed") {
      const auto check = checks.by_kind.find(row.kind);
      auto left = check != checks.by_kind.end() && check->second
                      ? check->second(row.payload)
                      : has_cleanup_leftovers(row, checks.leftovers);
      if (left && !*left) continue;
    }
    unfinished.push_back(UnfinishedMutation{row.id, row.kind, row.state});
  }
  return unfinished;
}

}  // namespace corvane::persistence
