/*
 * Recovers an interrupted source conflict preservation, which keeps a list of content mutations
 * under a single journal row. A prepared row is rolled back, a committed one is carried forward
 * member by member, and a completed one is cleaned of leftovers. The scope and cleanup queries
 * pass the raw payload on to the preservation functions.
 */
#include "corvane/persistence/lifecycle/preservation/preservation_recovery.hpp"

#include "corvane/base/try.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/lifecycle/artifact_store_port.hpp"
#include "corvane/persistence/lifecycle/content/entry_transitions.hpp"
#include "corvane/persistence/lifecycle/lifecycle_codes.hpp"
#include "corvane/persistence/lifecycle/preservation/source_conflict_preservation.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::persistence::preservation {
namespace {

MessageResult<void> complete_committed(const StateStore& store, std::string_view mutation_id,
                                       SourceConflictPreservationMutation& payload) {
  // The entry steps hand over just the member they are working on, while the row holds the payload
  // of the whole preservation. Saving therefore goes through the preservation's own update and not
  // through the one for a single content mutation.
  const content::TransitionJournalStep journal = [&](const ContentMutation& member) {
    return journal_committed_preservation_member(store, mutation_id, member);
  };
  // The members' entries must all show their new content before the preservation as a whole is
  // completed. The first failure returns before that, so the completion does not run.
  for (ContentMutation& member : payload.mutations) {
    CORVANE_TRY(content::complete_entry_transitions(store, mutation_id, member, journal));
  }
  return complete_source_conflict_preservation(store, mutation_id, payload);
}

// Runs for a row that is already completed, so it leaves the state unchanged. Anchors are
// discarded first, and an error there returns before the saved artifact is considered.
MessageResult<void> clean_completed(const StateStore& store,
                                    const SourceConflictPreservationMutation& payload) {
  for (const ContentMutation& member : payload.mutations) {
    CORVANE_TRY(content::discard_transition_anchors(member));
  }
  // The saved artifact may still be in use elsewhere, so it is released only if nothing refers to
  // it.
  auto released = state_store_artifact_store(store)->release_stored_artifact_if_unreferenced(
      payload.saved_artifact_hash);
  if (!released) return std::unexpected(released.error().message());
  return {};
}

}  // namespace

MessageResult<void> recover_preserve_source_conflict(const StateStore& store,
                                                     std::string_view mutation_id,
                                                     std::string_view state,
                                                     std::string_view payload) {
  auto read = decode_stored_record<SourceConflictPreservationMutation>(payload);
  if (!read) return std::unexpected(read.error().to_string());
  if (state == "prepared") {
    // The staged artifact is derived again from the mutation id and the new hash. The row becomes
    // rolled_back only after the rollback has succeeded; after a failure it stays prepared and can
    // be tried again.
    CORVANE_TRY(roll_back_source_conflict_preservation(
        store, mutation_id, *read,
        staged_artifact_of(store.content_root(), mutation_id, read->new_artifact_hash)));
    return update_mutation_state(store, mutation_id, "rolled_back");
  }
  if (state == "committed") return complete_committed(store, mutation_id, *read);
  if (state == "completed") return clean_completed(store, *read);
  // An unknown state gives no direction to go in, so nothing is changed on disk or in the row.
  return std::unexpected(std::string(k_application_recovery_required));
}

MessageResult<MutationScope> pending_preserve_source_conflict_scope(std::string_view payload) {
  return preservation_scope(payload);
}

MessageResult<bool> preserve_source_conflict_cleanup_pending(std::string_view payload) {
  return preservation_has_parked_entries(payload);
}

}  // namespace corvane::persistence::preservation
