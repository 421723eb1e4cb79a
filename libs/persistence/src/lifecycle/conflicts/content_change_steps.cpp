/*
 * Collects the center, the agents and the entry paths of a content change into one scope. The
 * other steps give fixed answers: cleanup is reported as pending, while completing the entries and
 * discarding the anchors both return the recovery-required text without reading their arguments.
 */
#include "content_change_steps.hpp"

#include "corvane/persistence/lifecycle/lifecycle_codes.hpp"

namespace corvane::persistence::conflicts {

MutationScope content_change_scope(const ContentMutation& content) {
  MutationScope scope;
  scope.center_ids.insert(content.center.id);
  for (const EntryTransition& entry : content.entries) {
    scope.agent_ids.insert(entry.agent_id);
    scope.paths.insert(entry.entry_path);
  }
  return scope;
}

MessageResult<bool> content_change_cleanup_pending(const ContentMutation&) { return true; }

MessageResult<void> complete_content_change_entries(const StateStore&, std::string_view,
                                                    AgentConflictMutation&) {
  return std::unexpected(std::string(k_application_recovery_required));
}

MessageResult<void> discard_content_change_anchors(const ContentMutation&) {
  return std::unexpected(std::string(k_application_recovery_required));
}

}  // namespace corvane::persistence::conflicts
