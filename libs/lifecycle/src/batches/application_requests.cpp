/*
 * Looks up recorded batch requests in the mutations table, to tell whether a request id was used
 * before and to load a recorded change for a summary. The replay check and the loader each read
 * one row by id and decode its payload as a batch, and neither writes. The summary does no reading
 * of its own: it is built from the state the loader returns.
 */
#include "corvane/lifecycle/batches/application_requests.hpp"

#include "corvane/json/reader.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace {

struct ReplayRow {
  std::string kind;
  std::string state;
  std::string payload;
};

}  // namespace

BatchCheckpoint no_op_checkpoint() {
  return []() -> base::MessageResult<void> { return {}; };
}

// An empty optional means the id is unused, the id itself means the same request already
// completed, and everything else is a failure. With "r1" stored as completed under fingerprint
// "a", asking with "a" returns "r1" and asking with "b" fails as a conflict.
base::MessageResult<std::optional<std::string>> check_application_request_replay(
    const persistence::StateStore& store, const std::string& request_id,
    const std::string& fingerprint, const std::string& kind) {
  auto row = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<ReplayRow>> {
        // Looks up by id alone, so an id taken by another kind of mutation surfaces as a conflict
        // below instead of passing for unused.
        auto found = CORVANE_TRY(persistence::statement_result(c.query_optional(
            "SELECT kind, state, payload FROM mutations WHERE id = ?1",
            persistence::read_columns<std::string, std::string, std::string>, request_id)));
        if (!found) return std::optional<ReplayRow>();
        auto& [found_kind, state, payload] = *found;
        return std::optional(
            ReplayRow{std::move(found_kind), std::move(state), std::move(payload)});
      });
  if (!row) return persistence::fail(row.error());
  if (!*row) return std::optional<std::string>();
  const ReplayRow& entry = **row;
  if (entry.kind != kind) return persistence::fail("application_request_conflict");
  // The whole batch is read: a row whose payload is no batch is not answered as a replay of one.
  auto batch = persistence::decode_stored_record<persistence::BatchMutation>(entry.payload);
  if (!batch) return persistence::fail(batch.error().to_string());
  // Compared before the state, so a different request under a used id is a conflict even if the
  // earlier one was rolled back.
  if (batch->fingerprint != fingerprint) return persistence::fail("application_request_conflict");
  if (entry.state == "completed") return std::optional(request_id);
  if (entry.state == "rolled_back") return persistence::fail("application_request_rolled_back");
  // Any other state, "prepared" for one, means the batch was neither completed nor rolled back.
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<std::optional<ApplicationMutationState>> load_application_mutation(
    const persistence::StateStore& store, const std::string& mutation_id) {
  auto row = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c)
          -> base::MessageResult<std::optional<std::tuple<std::string, std::string>>> {
        // Here the kind is part of the query, so a row of another kind reads as absent, not as a
        // conflict.
        return persistence::statement_result(
            c.query_optional("SELECT state, payload FROM mutations WHERE id = ?1 AND kind = ?2",
                             persistence::read_columns<std::string, std::string>, mutation_id,
                             k_set_skill_applications));
      });
  if (!row) return persistence::fail(row.error());
  if (!*row) return std::optional<ApplicationMutationState>();
  const auto& [state_text, payload] = **row;
  auto batch = persistence::decode_stored_record<persistence::BatchMutation>(payload);
  if (!batch) return persistence::fail(batch.error().to_string());
  // A successful load therefore has at least one target.
  if (batch->targets.empty()) return persistence::fail("application_state_invalid");
  auto state = persistence::stored_variant_from_text<persistence::MutationState>(state_text);
  if (!state) return persistence::fail(state.error().to_string());
  return std::optional(ApplicationMutationState{*state, std::move(*batch)});
}

ApplicationMutationSummary summarize_application_mutation(const std::string& mutation_id,
                                                          const ApplicationMutationState& loaded) {
  ApplicationMutationSummary summary;
  summary.id = mutation_id;
  summary.state = loaded.state;
  // The first target alone supplies the center; without targets the field keeps its default.
  if (!loaded.batch.targets.empty()) summary.center_id = loaded.batch.targets.front().center.id;
  for (const persistence::BatchTarget& target : loaded.batch.targets) {
    // Agent ids keep the order of the targets, repeats included.
    summary.agent_ids.push_back(target.entry.agent_id);
  }
  return summary;
}

}  // namespace corvane::lifecycle
