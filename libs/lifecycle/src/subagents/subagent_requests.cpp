/*
 * Answers questions about an earlier subagent request from its mutation journal entry. Both public
 * lookups go through load_subagent_mutation, which separates an unknown request, an entry of
 * another kind and a damaged entry, and then each judges the stored state in its own way.
 */
#include "corvane/lifecycle/subagents/subagent_requests.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {

base::MessageResult<std::optional<SubagentMutationRow>> load_subagent_mutation(
    const persistence::StateStore& store, std::string_view request_id) {
  std::optional<persistence::JournalEntry> entry;
  {
    // The inner scope releases the connection lock before the payload is decoded.
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(std::string(persistence::subagent_storage_failed_text));
    auto read = persistence::query_subagent_mutation(guard->connection(), request_id);
    if (!read) {
      // No row means the request id is new and ends as an empty optional; any other database error
      // is a storage failure.
      if (read.error().kind() != persistence::DatabaseError::Kind::query_returned_no_rows) {
        return std::unexpected(std::string(persistence::subagent_storage_failed_text));
      }
    } else {
      entry = std::move(*read);
    }
  }
  if (!entry) return std::nullopt;
  // The id was already used for another kind of mutation, so its payload must not be decoded as a
  // subagent journal.
  if (entry->kind != persistence::mutation_kind_configure_subagents) {
    return std::unexpected(std::string(application_request_conflict_text));
  }
  auto journal =
      persistence::decode_stored_record<persistence::SubagentConfigJournal>(entry->payload);
  if (!journal) return std::unexpected(std::string(subagent_state_invalid_text));
  return SubagentMutationRow{std::move(entry->state), std::move(*journal)};
}

base::MessageResult<std::optional<std::string>> check_subagent_request_replay(
    const persistence::StateStore& store, std::string_view request_id,
    std::string_view fingerprint) {
  auto row = CORVANE_TRY(load_subagent_mutation(store, request_id));
  if (!row) return std::nullopt;
  // The same id with a different fingerprint is a different request, whatever state the first one
  // reached.
  if (row->journal.fingerprint != fingerprint) {
    return std::unexpected(std::string(application_request_conflict_text));
  }
  // Both states mean the change took effect, so a repeat gets its id back instead of running
  // again. Rolled back has its own error, and any state left over, such as prepared, asks for
  // recovery.
  if (row->state == "committed" || row->state == "completed") return std::string(request_id);
  if (row->state == "rolled_back") {
    return std::unexpected(std::string(application_request_rolled_back_text));
  }
  return std::unexpected(std::string(persistence::application_recovery_required_text));
}

base::MessageResult<std::optional<SubagentRequestOutcome>> completed_subagent_request_result(
    const persistence::StateStore& store, std::string_view request_id) {
  auto row = CORVANE_TRY(load_subagent_mutation(store, request_id));
  if (!row) return std::nullopt;
  SubagentRequestOutcome outcome;
  outcome.request_id = std::string(request_id);
  const persistence::SubagentMutation& mutation = row->journal.mutation;
  for (const auto& change : mutation.subagents) {
    // Prefers the old record, so removals are counted too; a newly created one has only the new
    // record.
    if (change.before) {
      outcome.subagent_ids.insert(change.before->id);
    } else if (change.after) {
      outcome.subagent_ids.insert(change.after->id);
    }
  }
  // Observed subagents count as part of the request even if no row of theirs changed.
  for (const auto& observed : mutation.observed_subagents) outcome.subagent_ids.insert(observed.id);
  for (const auto& change : mutation.installations) {
    if (change.before) {
      outcome.agent_ids.insert(change.before->agent_id);
    } else if (change.after) {
      outcome.agent_ids.insert(change.after->agent_id);
    }
  }
  auto state = persistence::decode_mutation_state_text(row->state);
  if (!state) return std::unexpected(std::string(subagent_state_invalid_text));
  // A stored state of committed is reported as completed with cleanup_pending true. Completed
  // gives the same state with the flag false, and rolled_back is passed on as it is.
  outcome.cleanup_pending = *state == persistence::MutationState::committed;
  outcome.state = outcome.cleanup_pending ? persistence::MutationState::completed : *state;
  return outcome;
}

}  // namespace corvane::lifecycle
