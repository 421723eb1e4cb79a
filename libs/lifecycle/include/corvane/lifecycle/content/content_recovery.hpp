// Recovery of the journal rows of a library Skill's content changes ("sync_skill",
// "restore_skill"): a "prepared" change is undone (entries back, a published artifact
// released) and marked "rolled_back"; a "committed" one is carried forward on every controlled
// entry and finished; a "completed" one has its leftover anchors discarded. Every step accepts
// its own finished work, so a second run changes nothing.
//
// The caller holds mutation.lock. Failures are texts; an unreadable payload gives the reader's.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"

namespace corvane::lifecycle::content {

base::MessageResult<void> recover_content_mutation(const persistence::StateStore& store,
                                                   std::string_view mutation_id,
                                                   std::string_view state,
                                                   std::string_view payload);

// The two kinds share one record and one recovery.
inline base::MessageResult<void> recover_sync_skill(const persistence::StateStore& store,
                                                    std::string_view mutation_id,
                                                    std::string_view state,
                                                    std::string_view payload) {
  return recover_content_mutation(store, mutation_id, state, payload);
}
inline base::MessageResult<void> recover_restore_skill(const persistence::StateStore& store,
                                                       std::string_view mutation_id,
                                                       std::string_view state,
                                                       std::string_view payload) {
  return recover_content_mutation(store, mutation_id, state, payload);
}

}  // namespace corvane::lifecycle::content
