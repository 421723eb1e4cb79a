// Recovery of one "resolve_agent_conflict" journal row that an interruption left behind: a
// "prepared" row is rolled back (the agent's folder put back, the staged link and the saved copy
// removed) and marked "rolled_back"; a "committed" row is carried forward to its managed entry
// and completed; a "completed" row is cleaned again. Every step accepts its own finished work,
// so running the recovery twice changes nothing the second time.
//
// The caller holds mutation.lock. Failures are texts; a disk state that the journal does not
// describe is "application_recovery_required" and the row keeps its state.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"

namespace corvane::lifecycle::conflicts {

base::MessageResult<void> recover_resolve_agent_conflict(const persistence::StateStore& store,
                                                         std::string_view mutation_id,
                                                         std::string_view state,
                                                         std::string_view payload);

// The scope of an unfinished row, for the overlap guard of new changes.
base::MessageResult<persistence::MutationScope> pending_resolve_agent_conflict_scope(
    std::string_view payload);

// Whether a completed row still left files behind.
base::MessageResult<bool> resolve_agent_conflict_cleanup_pending(std::string_view payload);

}  // namespace corvane::lifecycle::conflicts
