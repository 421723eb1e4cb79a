// Recovery of the lifecycle's journaled changes: "sync_skill", "restore_skill", "remove_skill",
// "preserve_source_conflict", "resolve_agent_conflict" and "restore_agent_original".
//
// The entries are taken in id order (the six kinds "prepared" or "committed", and every kind
// but "remove_skill" also "completed", whose clean-up is repeated) and each is handed to its
// kind's recoverer, which rolls a "prepared" change back, finishes a "committed" one and cleans
// up after a "completed" one. The recoverers belong to the flows of their kinds and come in
// here; this step only fixes which runs for which entry, and when the run stops: at the first
// entry that cannot be settled, whose failure text is returned with the later entries left for
// the next run.
//
// The caller holds mutation.lock. Thread-safety: any thread.
#pragma once

#include <functional>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle::recovery {

// Settles one journal entry of its kind, given its id, state and payload.
using MutationRecoverer = std::function<base::MessageResult<void>(
    const persistence::StateStore& store, std::string_view mutation_id, std::string_view state,
    std::string_view payload)>;

struct LifecycleRecoverers {
  MutationRecoverer sync_skill;
  MutationRecoverer restore_skill;
  MutationRecoverer remove_skill;
  MutationRecoverer preserve_source_conflict;
  MutationRecoverer resolve_agent_conflict;
  MutationRecoverer restore_agent_original;

  // The recoverer of `kind`; none for another kind or one that was not given.
  const MutationRecoverer* of_kind(std::string_view kind) const;
};

// Every listed entry, in id order, through its kind's recoverer. An entry whose kind has no
// recoverer stops the run with "no recovery step for <kind>".
base::MessageResult<void> recover_lifecycle_mutations(const persistence::StateStore& store,
                                                      const LifecycleRecoverers& recoverers);

}  // namespace corvane::lifecycle::recovery
