#include "corvane/lifecycle/conflicts/agent_conflict_recovery.hpp"

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_resolution.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle::conflicts {
namespace {

// The link is published before the commit, so a committed creation that is not at the entry was
// taken away or replaced since, by the user or the agent: that is left as it is. Only a link
// still at the staging name, where nothing took the entry's place, is moved on.
base::MessageResult<void> settle_committed_creation(const persistence::EntryCreation& creation) {
  if (CORVANE_TRY(entry_matches_creation(creation, creation.entry))) return {};
  if (!CORVANE_TRY(entry_exists(creation.entry)) &&
      CORVANE_TRY(entry_matches_creation(creation, creation.staging))) {
    return publish_staged_entry(creation);
  }
  return {};
}

base::MessageResult<void> carry_committed_forward(const persistence::StateStore& store,
                                                  std::string_view mutation_id,
                                                  persistence::AgentConflictMutation& mutation) {
  if (mutation.rename_path) {
    CORVANE_TRY(ensure_conflict_entry_renamed(mutation));
    return finish_agent_conflict(store, mutation_id, mutation);
  }
  if (mutation.content) {
    // The content change is a member of this row: each of its steps rewrites the whole record.
    auto journal = [&](const persistence::ContentMutation&) -> base::MessageResult<void> {
      const std::string payload = CORVANE_TRY(serialize_agent_conflict_mutation(mutation));
      return persistence::update_agent_conflict_payload(store, mutation_id, payload, "committed");
    };
    CORVANE_TRY(
        content::complete_entry_transitions(store, mutation_id, *mutation.content, journal));
  }
  if (mutation.replacement) {
    CORVANE_TRY(recover_replacement(*mutation.replacement));
  } else if (mutation.creation) {
    CORVANE_TRY(settle_committed_creation(*mutation.creation));
  }
  return finish_agent_conflict(store, mutation_id, mutation);
}

base::MessageResult<void> clean_completed(const persistence::AgentConflictMutation& mutation) {
  if (mutation.rename_path) return {};
  if (mutation.replacement) CORVANE_TRY(discard_replacement_anchor(*mutation.replacement));
  if (mutation.content) CORVANE_TRY(content::discard_transition_anchors(*mutation.content));
  return {};
}

}  // namespace

base::MessageResult<void> recover_resolve_agent_conflict(const persistence::StateStore& store,
                                                         std::string_view mutation_id,
                                                         std::string_view state,
                                                         std::string_view payload) {
  persistence::AgentConflictMutation mutation = CORVANE_TRY(read_agent_conflict_mutation(payload));
  if (state == "prepared") {
    CORVANE_TRY(roll_back_agent_conflict(store, mutation_id, mutation));
    return persistence::update_mutation_state(store, mutation_id, "rolled_back");
  }
  if (state == "committed") return carry_committed_forward(store, mutation_id, mutation);
  if (state == "completed") return clean_completed(mutation);
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<persistence::MutationScope> pending_resolve_agent_conflict_scope(
    std::string_view payload) {
  return agent_conflict_scope_of_payload(payload);
}

base::MessageResult<bool> resolve_agent_conflict_cleanup_pending(std::string_view payload) {
  return agent_conflict_residue_exists(payload);
}

}  // namespace corvane::lifecycle::conflicts
