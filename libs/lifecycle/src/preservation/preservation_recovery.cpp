/*
 * Ends an interrupted source conflict preservation according to the state of its journal row. A
 * prepared row is rolled back, a committed one is carried forward to completion, and a completed
 * one only has its leftovers cleared. The work is read from the payload stored with the row, which
 * also answers which scope it covers and whether parked entries remain.
 */
#include "corvane/lifecycle/preservation/preservation_recovery.hpp"

#include "corvane/base/try.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/lifecycle/preservation/source_conflict_preservation.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::preservation {
namespace {

base::MessageResult<void> complete_committed(
    const persistence::StateStore& store, std::string_view mutation_id,
    persistence::SourceConflictPreservationMutation& payload) {
  // Progress is journaled under the committed state, so a further interruption still leads forward
  // and not into a rollback.
  const content::TransitionJournalStep journal = [&](const persistence::ContentMutation& member) {
    return journal_committed_preservation_member(store, mutation_id, member);
  };
  // Each member's entries are completed before the closing call, because that call may release the
  // saved artifact.
  for (persistence::ContentMutation& member : payload.mutations) {
    CORVANE_TRY(content::complete_entry_transitions(store, mutation_id, member, journal));
  }
  return complete_source_conflict_preservation(store, mutation_id, payload);
}

base::MessageResult<void> clean_completed(
    const persistence::StateStore& store,
    const persistence::SourceConflictPreservationMutation& payload) {
  for (const persistence::ContentMutation& member : payload.mutations) {
    CORVANE_TRY(content::discard_transition_anchors(member));
  }
  auto released =
      persistence::state_store_artifact_store(store)->release_stored_artifact_if_unreferenced(
          payload.saved_artifact_hash);
  if (!released) return std::unexpected(released.error().message());
  return {};
}

}  // namespace

base::MessageResult<void> recover_preserve_source_conflict(const persistence::StateStore& store,
                                                           std::string_view mutation_id,
                                                           std::string_view state,
                                                           std::string_view payload) {
  auto read =
      persistence::decode_stored_record<persistence::SourceConflictPreservationMutation>(payload);
  if (!read) return std::unexpected(read.error().to_string());
  if (state == "prepared") {
    // The staged artifact's location is derived again from the mutation id and the hash, as the
    // interrupted run's own value is gone. The row becomes rolled_back only after the rollback
    // succeeded; a failure leaves it prepared for another attempt.
    CORVANE_TRY(roll_back_source_conflict_preservation(
        store, mutation_id, *read,
        staged_artifact_of(store.content_root(), mutation_id, read->new_artifact_hash)));
    return persistence::update_mutation_state(store, mutation_id, "rolled_back");
  }
  if (state == "committed") return complete_committed(store, mutation_id, *read);
  if (state == "completed") return clean_completed(store, *read);
  // An unexpected state changes nothing and is answered with an error.
  return std::unexpected(std::string(k_application_recovery_required));
}

base::MessageResult<persistence::MutationScope> pending_preserve_source_conflict_scope(
    std::string_view payload) {
  return preservation_scope(payload);
}

base::MessageResult<bool> preserve_source_conflict_cleanup_pending(std::string_view payload) {
  return preservation_has_parked_entries(payload);
}

}  // namespace corvane::lifecycle::preservation
