/*
 * Brings an interrupted content mutation to an end according to the state in its journal row. A
 * prepared one is undone and marked rolled back, a committed one is carried forward to completed,
 * and a completed one only has leftover anchors discarded. The decoded payload is the sole source
 * for what has to be done on disk.
 */
#include "corvane/lifecycle/content/content_recovery.hpp"

#include "corvane/lifecycle/content/content_change_outcome.hpp"
#include "corvane/lifecycle/content/content_mutation_journal.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::content {

base::MessageResult<void> recover_content_mutation(const persistence::StateStore& store,
                                                   std::string_view mutation_id,
                                                   std::string_view state,
                                                   std::string_view payload) {
  auto decoded = persistence::decode_stored_record<persistence::ContentMutation>(payload);
  if (!decoded) return persistence::fail(decoded.error().to_string());
  persistence::ContentMutation& mutation = *decoded;

  if (state == "prepared") {
    const persistence::StagedArtifact staged =
        content_mutation_staged_artifact(store.content_root(), mutation_id, mutation);
    // The state changes only after the undo succeeded; a failure leaves the row prepared for
    // another attempt.
    CORVANE_TRY(abandon_content_mutation(store, mutation_id, mutation, staged));
    return persistence::update_mutation_state(store, mutation_id, "rolled_back");
  }
  if (state == "committed") {
    CORVANE_TRY(complete_entry_transitions(
        store, mutation_id, mutation, [&](const persistence::ContentMutation& current) {
          return journal_committed_content_mutation(store, mutation_id, current);
        }));
    CORVANE_TRY(finish_content_mutation(store, mutation_id, mutation));
    // Finishing ignores a failed discard, so it is repeated here to report the failure.
    return discard_transition_anchors(mutation);
  }
  if (state == "completed") return discard_transition_anchors(mutation);
  // Any other state is refused with the disk untouched.
  return persistence::fail(k_application_recovery_required);
}

}  // namespace corvane::lifecycle::content
