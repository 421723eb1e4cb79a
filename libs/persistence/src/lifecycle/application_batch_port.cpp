/*
 * Answers what became of an application request and passes new batches to apply_. The free
 * functions read the mutations table and return an empty optional when no row matches, keeping
 * errors for failed queries and for rows they cannot accept. The class methods add little of their
 * own: they pass store_ on, query managed_entries, or build the batch that apply_ receives.
 */
#include "corvane/persistence/lifecycle/application_batch_port.hpp"

#include "corvane/base/uuid.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/lifecycle/lifecycle_transaction.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "failure.hpp"

namespace corvane::persistence {
namespace {

// Owns its three strings, so the row can be judged after the connection callback has returned.
struct ReplayRow {
  std::string kind;
  std::string state;
  std::string payload;
};

}  // namespace

// Used where the caller has no checkpoint: it reports success each time, so it never stops a
// batch.
BatchCheckpoint no_op_checkpoint() {
  return []() -> MessageResult<void> { return {}; };
}

// An empty result means the id is unused and the request may go ahead. A "completed" row with the
// same kind and fingerprint gives back request_id; the same row with another fingerprint gives
// application_request_conflict.
MessageResult<std::optional<std::string>> check_application_request_replay(
    const StateStore& store, const std::string& request_id, const std::string& fingerprint,
    const std::string& kind) {
  auto row = with_connection<LifecycleFamily>(
      store.database(), [&](Connection& c) -> MessageResult<std::optional<ReplayRow>> {
        auto found = CORVANE_TRY(statement_result(
            c.query_optional("SELECT kind, state, payload FROM mutations WHERE id = ?1",
                             read_columns<std::string, std::string, std::string>, request_id)));
        if (!found) return std::optional<ReplayRow>();
        auto& [found_kind, state, payload] = *found;
        return std::optional(
            ReplayRow{std::move(found_kind), std::move(state), std::move(payload)});
      });
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  const ReplayRow& entry = **row;
  // Kind and fingerprint are compared before the state, so an id reused for different work is a
  // conflict even when the first request completed.
  if (entry.kind != kind) return fail("application_request_conflict");
  auto payload = json::json_value_from_slice(entry.payload);
  if (!payload) return fail(payload.error().to_string());
  const json::Value* recorded = payload->find("fingerprint");
  if (recorded == nullptr || !recorded->is_string() || recorded->as_string() != fingerprint) {
    return fail("application_request_conflict");
  }
  if (entry.state == "completed") return std::optional(request_id);
  if (entry.state == "rolled_back") return fail("application_request_rolled_back");
  // In any other state the request was begun but not settled, so it is neither repeated nor
  // reported as done.
  return fail(k_application_recovery_required);
}

MessageResult<std::optional<ApplicationMutationState>> load_application_mutation(
    const StateStore& store, const std::string& mutation_id) {
  auto row = with_connection<LifecycleFamily>(
      store.database(),
      [&](Connection& c) -> MessageResult<std::optional<std::tuple<std::string, std::string>>> {
        // The kind is part of the query, so an id that belongs to another kind of mutation reads
        // as absent, not as an error.
        return statement_result(c.query_optional(
            "SELECT state, payload FROM mutations WHERE id = ?1 AND kind = ?2",
            read_columns<std::string, std::string>, mutation_id, k_set_skill_applications));
      });
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ApplicationMutationState>();
  const auto& [state_text, payload] = **row;
  auto state = stored_variant_from_text<MutationState>(state_text);
  auto batch = decode_stored_record<BatchMutation>(payload);
  // An unknown state, an undecodable payload and an empty target list share one error, so a loaded
  // mutation has at least one target.
  if (!state || !batch || batch->targets.empty()) return fail("application_state_invalid");
  return std::optional(ApplicationMutationState{*state, std::move(*batch)});
}

ApplicationMutationSummary summarize_application_mutation(const std::string& mutation_id,
                                                          const ApplicationMutationState& loaded) {
  ApplicationMutationSummary summary;
  summary.id = mutation_id;
  summary.state = loaded.state;
  // The first target speaks for the whole batch here; the agent ids below keep the order of the
  // targets.
  if (!loaded.batch.targets.empty()) summary.center_id = loaded.batch.targets.front().center.id;
  for (const BatchTarget& target : loaded.batch.targets) {
    summary.agent_ids.push_back(target.entry.agent_id);
  }
  return summary;
}

MessageResult<std::optional<ApplicationMutationState>>
StateStoreApplicationBatchPort::load_application_mutation(const std::string& mutation_id) const {
  // The qualifier is needed: inside the class the bare name finds this method, which does not take
  // a store.
  return persistence::load_application_mutation(store_, mutation_id);
}

MessageResult<std::optional<std::string>> StateStoreApplicationBatchPort::managed_entry_name(
    const std::string& center_id, const std::string& agent_id) const {
  auto names = with_connection<LifecycleFamily>(
      store_.database(), [&](Connection& c) -> MessageResult<std::vector<std::string>> {
        // Two rows are enough to tell a single entry from an ambiguous one: none gives an empty
        // result, one gives its name, and two give the stale error without reading further.
        return statement_result(c.query_all(
            "SELECT entry_name FROM managed_entries WHERE center_id = ?1 AND agent_id = ?2 "
            "LIMIT 2",
            read_text_row, center_id, agent_id));
      });
  if (!names) return fail(names.error());
  if (names->empty()) return std::optional<std::string>();
  if (names->size() > 1) return fail(k_application_state_stale);
  return std::optional(std::move(names->front()));
}

MessageResult<std::optional<std::string>> StateStoreApplicationBatchPort::check_request_replay(
    const std::string& request_id, const std::string& fingerprint) const {
  return check_application_request_replay(store_, request_id, fingerprint,
                                          k_set_skill_applications);
}

MessageResult<std::string> StateStoreApplicationBatchPort::apply_batch(
    const ApplicationBatch& batch) const {
  return apply_(batch, no_op_checkpoint());
}

MessageResult<std::string> StateStoreApplicationBatchPort::apply_batch_with_checkpoint(
    const ApplicationBatch& batch, const BatchCheckpoint& checkpoint) const {
  return apply_(batch, checkpoint);
}

MessageResult<std::optional<AgentApplication>>
StateStoreApplicationBatchPort::load_agent_application(const std::string& center_id,
                                                       const std::string& agent_id) const {
  return persistence::load_agent_application(store_, center_id, agent_id);
}

MessageResult<EntryObservation> StateStoreApplicationBatchPort::inspect_agent_entry(
    const std::string& center_id, const AgentEntryPlan& plan) const {
  return persistence::inspect_agent_entry(store_, center_id, plan);
}

// Wraps one plan in a batch of one target, with the application row and the entry's state read
// just before. The id is new on each call, so calling twice with the same plan makes two requests,
// not a replay.
MessageResult<std::string> StateStoreApplicationBatchPort::apply_single_application(
    const CenterSnapshot& center, const AgentEntryPlan& plan,
    const ApplicationPlan& application_plan) const {
  const std::string request_id = base::Uuid::new_v7(*clock_).to_string();
  auto application = CORVANE_TRY(load_agent_application(center.id, plan.agent_id));
  auto observed = CORVANE_TRY(inspect_agent_entry(center.id, plan));
  ApplicationTarget target{plan, std::move(application), std::nullopt, std::move(observed),
                           application_plan};
  ApplicationBatch batch{center, {std::move(target)}, request_id, "single:" + request_id};
  return apply_(batch, no_op_checkpoint());
}

}  // namespace corvane::persistence
