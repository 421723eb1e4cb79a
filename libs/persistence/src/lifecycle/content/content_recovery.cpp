/*
 * Brings an interrupted content change to an end using only its journal row. The stored state
 * picks the direction: a prepared change is rolled back, a committed one is carried forward, and a
 * completed one only has its anchors discarded. Any other state is answered with the
 * recovery-required text.
 */
#include "corvane/persistence/lifecycle/content/content_recovery.hpp"

#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/lifecycle/content/content_change_outcome.hpp"
#include "corvane/persistence/lifecycle/content/content_mutation_journal.hpp"
#include "corvane/persistence/lifecycle/lifecycle_codes.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "failure.hpp"

namespace corvane::persistence::content {

MessageResult<void> recover_content_mutation(const StateStore& store, std::string_view mutation_id,
                                             std::string_view state, std::string_view payload) {
  auto decoded = decode_stored_record<ContentMutation>(payload);
  if (!decoded) return fail(decoded.error().to_string());
  ContentMutation& mutation = *decoded;

  if (state == "prepared") {
    const StagedArtifact staged =
        content_mutation_staged_artifact(store.content_root(), mutation_id, mutation);
    CORVANE_TRY(abandon_content_mutation(store, mutation_id, mutation, staged));
    return update_mutation_state(store, mutation_id, "rolled_back");
  }
  if (state == "committed") {
    // The commit may have happened while some entries still showed the old content, so they are
    // brought forward before finishing marks the row completed.
    CORVANE_TRY(complete_entry_transitions(
        store, mutation_id, mutation, [&](const ContentMutation& current) {
          return journal_committed_content_mutation(store, mutation_id, current);
        }));
    CORVANE_TRY(finish_content_mutation(store, mutation_id, mutation));
    // Finishing ignores a failed anchor discard, so it is repeated here to let the caller see the
    // failure.
    return discard_transition_anchors(mutation);
  }
  if (state == "completed") return discard_transition_anchors(mutation);
  return fail(k_application_recovery_required);
}

}  // namespace corvane::persistence::content
