/*
 * Connects application batches to one state store. Several lookups pass straight to the lifecycle
 * functions of the same name, while the entry name query and the replay check do work of their
 * own. Both batch methods and the single-application method end in apply_: they differ in the
 * checkpoint handed over and in whether the caller or this code builds the batch.
 */
#include "corvane/lifecycle/ports/application_batch_port.hpp"

#include "corvane/base/uuid.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/row_readers.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {

base::MessageResult<std::optional<ApplicationMutationState>>
StateStoreApplicationBatchPort::load_application_mutation(const std::string& mutation_id) const {
  // The namespace qualifier is needed: inside the class the bare name would find this method
  // instead of the free function that takes the store.
  return lifecycle::load_application_mutation(store_, mutation_id);
}

base::MessageResult<std::optional<std::string>> StateStoreApplicationBatchPort::managed_entry_name(
    const std::string& center_id, const std::string& agent_id) const {
  auto names = persistence::with_connection<LifecycleFamily>(
      store_.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::vector<std::string>> {
        // Two rows are enough to tell a unique entry from an ambiguous one. No row gives an empty
        // optional, one row gives its name, and two give k_application_state_stale, so an
        // arbitrary pick is never returned.
        return persistence::statement_result(c.query_all(
            "SELECT entry_name FROM managed_entries WHERE center_id = ?1 AND agent_id = ?2 "
            "LIMIT 2",
            persistence::read_text_row, center_id, agent_id));
      });
  if (!names) return persistence::fail(names.error());
  if (names->empty()) return std::optional<std::string>();
  if (names->size() > 1) return persistence::fail(k_application_state_stale);
  return std::optional(std::move(names->front()));
}

base::MessageResult<std::optional<std::string>>
StateStoreApplicationBatchPort::check_request_replay(const std::string& request_id,
                                                     const std::string& fingerprint) const {
  auto earlier =
      check_application_request_replay(store_, request_id, fingerprint, k_set_skill_applications);
  // Only k_application_recovery_required leads on to the lock. A successful answer or a different
  // error goes back at once, so those cases never wait for a running change.
  if (earlier || earlier.error() != k_application_recovery_required) return earlier;
  // The unfinished row may be the same request sent again while its first run still holds the
  // lock: once the lock is free, that run has ended and its outcome is the answer. A row still
  // unfinished then was left by a run that ended without settling it, for recovery.
  auto lock = store_.acquire_mutation_lock();
  if (!lock) return persistence::fail(persistence::store_error_message(lock.error()));
  // The lock is still held during this second look, and its answer goes back as it stands,
  // including a repeated k_application_recovery_required.
  return check_application_request_replay(store_, request_id, fingerprint,
                                          k_set_skill_applications);
}

base::MessageResult<std::string> StateStoreApplicationBatchPort::apply_batch(
    const ApplicationBatch& batch) const {
  return apply_(batch, no_op_checkpoint());
}

base::MessageResult<std::string> StateStoreApplicationBatchPort::apply_batch_with_checkpoint(
    const ApplicationBatch& batch, const BatchCheckpoint& checkpoint) const {
  return apply_(batch, checkpoint);
}

base::MessageResult<std::optional<AgentApplication>>
StateStoreApplicationBatchPort::load_agent_application(const std::string& center_id,
                                                       const std::string& agent_id) const {
  return lifecycle::load_agent_application(store_, center_id, agent_id);
}

base::MessageResult<EntryObservation> StateStoreApplicationBatchPort::inspect_agent_entry(
    const std::string& center_id, const persistence::AgentEntryPlan& plan) const {
  return lifecycle::inspect_agent_entry(store_, center_id, plan);
}

base::MessageResult<std::string> StateStoreApplicationBatchPort::apply_single_application(
    const persistence::CenterSnapshot& center, const persistence::AgentEntryPlan& plan,
    const persistence::ApplicationPlan& application_plan) const {
  // Each call makes a new id, and the last batch field is built from it: id X gives "single:X".
  // Calling twice with the same plan therefore makes two distinct batches, not one request sent
  // again.
  const std::string request_id = base::Uuid::new_v7(*clock_).to_string();
  // What is stored and what is on disk are both read before the batch is built, because the target
  // carries them into apply_. A failure of either read returns here, with nothing applied.
  auto application = CORVANE_TRY(load_agent_application(center.id, plan.agent_id));
  auto observed = CORVANE_TRY(inspect_agent_entry(center.id, plan));
  ApplicationTarget target{plan, std::move(application), std::nullopt, std::move(observed),
                           application_plan};
  ApplicationBatch batch{center, {std::move(target)}, request_id, "single:" + request_id};
  return apply_(batch, no_op_checkpoint());
}

void StateStoreApplicationBatchPort::read_together(const std::function<void()>& reads) const {
  store_.database().read_together(reads);
}

}  // namespace corvane::lifecycle
