// Recovery of an interrupted "preserve_source_conflict" journal row, from the row alone: a row
// still "prepared" is undone (entries back on the saved folder, what it staged or published
// removed) and marked "rolled_back"; a "committed" one is carried forward on every member's
// entries and completed; a "completed" one has its leftover replacement anchors and, when
// nothing references it any more, the edited folder under its old hash discarded again. Every
// step finds its own finished work and counts it as done, so a second run changes nothing.
//
// The caller holds mutation.lock. Failures are texts.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"

namespace corvane::lifecycle::preservation {

base::MessageResult<void> recover_preserve_source_conflict(const persistence::StateStore& store,
                                                           std::string_view mutation_id,
                                                           std::string_view state,
                                                           std::string_view payload);

// The coordinator scope of an unfinished row: every member skill with its agents and entries.
base::MessageResult<persistence::MutationScope> pending_preserve_source_conflict_scope(
    std::string_view payload);

// Whether a completed row still leaves a parked old entry or an anchor on disk.
base::MessageResult<bool> preserve_source_conflict_cleanup_pending(std::string_view payload);

}  // namespace corvane::lifecycle::preservation
