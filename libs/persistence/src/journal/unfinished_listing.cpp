/*
 * Maps a journal row's kind and state to a recovery status, and forwards the unfinished listing.
 */
#include "corvane/persistence/journal/unfinished_listing.hpp"

#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::persistence {

std::string_view mutation_recovery_status(std::string_view kind, std::string_view state) {
  // Tested before the kind, so a completed removal also reports clean-up.
  if (state == "completed") return k_status_incomplete_mutation_cleanup;
  if (kind == mutation_kind_ingest && state == "prepared") return k_status_incomplete_ingest;
  if (kind == mutation_kind_remove_managed) {
    if (state == "prepared") return k_status_incomplete_removal;
    if (state == "committed") return k_status_incomplete_removal_cleanup;
  }
  // Reached by the remaining pairs, such as an ingest in state "committed".
  return k_status_incomplete_mutation;
}

StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations_port(
    const StateStore& store, const CleanupChecks& checks) {
  return list_unfinished_mutations(store, checks);
}

}  // namespace corvane::persistence
