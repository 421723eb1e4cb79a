// The steps of a resolution's content change (a form that no request of this system writes,
// carried by the journal format): its scope, its leftovers and its roll-forward.
#pragma once

#include <string_view>

#include "corvane/persistence/artifacts/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/agent_conflict_mutation.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::persistence::conflicts {

MutationScope content_change_scope(const ContentMutation& content);
MessageResult<bool> content_change_cleanup_pending(const ContentMutation& content);
// Brings every controlled entry to its new target, rewriting the committed payload after each.
MessageResult<void> complete_content_change_entries(const StateStore& store,
                                                    std::string_view mutation_id,
                                                    AgentConflictMutation& mutation);
MessageResult<void> discard_content_change_anchors(const ContentMutation& content);

}  // namespace corvane::persistence::conflicts
