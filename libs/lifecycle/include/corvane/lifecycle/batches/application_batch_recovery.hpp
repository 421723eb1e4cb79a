// Settling "set_skill_applications" rows that an interruption left behind, by their journal
// state alone: "prepared" is rolled back to "rolled_back", "committed" is carried forward to
// "completed" (a published link that went missing is made again and recorded), and
// "completed" only has its leftovers removed. The guard of the live batch is never run and
// nothing is planned again.
//
// Called by the store's recovery while it holds mutation.lock; the connection lock is taken
// only for reads and each transaction. Failures are texts; the row that failed keeps its state.
#pragma once

#include <cstddef>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"

namespace corvane::lifecycle {

// Every row of the kind that is "prepared", "committed" or "completed", in id order; the first
// failure stops the run.
base::MessageResult<void> recover_application_batches(const persistence::StateStore& store);

// One row.
base::MessageResult<void> recover_set_skill_applications(const persistence::StateStore& store,
                                                         std::string_view mutation_id,
                                                         std::string_view state,
                                                         std::string_view payload);

// For the overlap check of new work.
base::MessageResult<persistence::MutationScope> pending_set_skill_applications_scope(
    std::string_view payload);

// Whether a completed row still leaves working objects beside its entries.
base::MessageResult<bool> set_skill_applications_cleanup_pending(std::string_view payload);

// Brings the link of a committed target with a staged creation back to what the batch
// published: a link that went missing is staged again under the target's own staging name,
// recorded in managed_entries and in the payload, then published.
base::MessageResult<void> recover_committed_creation(const persistence::StateStore& store,
                                                     std::string_view mutation_id,
                                                     persistence::BatchMutation& mutation,
                                                     std::size_t index);

}  // namespace corvane::lifecycle
