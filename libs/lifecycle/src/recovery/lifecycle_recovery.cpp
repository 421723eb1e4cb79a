/*
 * Replays the journal rows that the lifecycle listing returns, one at a time and in that order. A
 * row's kind picks a recoverer from the set the caller supplies, and the recoverer gets the row's
 * id, state and payload. The first failure ends the pass and leaves the later rows untouched.
 */
#include "corvane/lifecycle/recovery/lifecycle_recovery.hpp"

#include <string>

#include "corvane/lifecycle/recovery/managed_state_recovery.hpp"
#include "corvane/persistence/journal/journal_listings.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle::recovery {

const MutationRecoverer* LifecycleRecoverers::of_kind(std::string_view kind) const {
  const MutationRecoverer* found = nullptr;
  if (kind == persistence::mutation_kind_sync_skill) found = &sync_skill;
  if (kind == persistence::mutation_kind_restore_skill) found = &restore_skill;
  if (kind == persistence::mutation_kind_remove_skill) found = &remove_skill;
  if (kind == persistence::mutation_kind_preserve_source_conflict)
    found = &preserve_source_conflict;
  if (kind == persistence::mutation_kind_resolve_agent_conflict) found = &resolve_agent_conflict;
  if (kind == persistence::mutation_kind_restore_agent_original) found = &restore_agent_original;
  // An empty slot counts as no recoverer, just like an unknown kind, so a non-null result can be
  // called at once.
  return found != nullptr && *found ? found : nullptr;
}

base::MessageResult<void> recover_lifecycle_mutations(const persistence::StateStore& store,
                                                      const LifecycleRecoverers& recoverers) {
  const auto rows = CORVANE_TRY(persistence::list_lifecycle_mutations(store));
  for (const persistence::JournalRow& row : rows) {
    const MutationRecoverer* recover = recoverers.of_kind(row.kind);
    if (recover == nullptr) {
      // A row without a recoverer stops the pass instead of being skipped, so its change is not
      // taken for recovered.
      return std::unexpected(std::string(k_recovery_step_unavailable) + row.kind);
    }
    CORVANE_TRY((*recover)(store, row.id, row.state, row.payload));
  }
  return {};
}

}  // namespace corvane::lifecycle::recovery
