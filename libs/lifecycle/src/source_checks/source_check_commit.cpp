/*
 * Brings a source check operation to its end. Normally the result and the final state are recorded
 * together; when that is refused, a second and separate transaction closes the running row with a
 * reason. The caller is told of the refusal in either case.
 */
#include "corvane/lifecycle/source_checks/source_check_commit.hpp"

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"

namespace corvane::lifecycle {
namespace {

// Hands over a facts check to be used while the commit is opened. When there is a snapshot,
// record_source_check compares the facts once more inside its own write transaction.
ManagedStateResult<void> open_and_record(
    const persistence::StateStore& store, const persistence::EntryScopeBuilder& pending_scope,
    const SourceCheckFacts& facts, const SourceOperationTerminal& terminal,
    const std::optional<persistence::ContentSourceSnapshot>& snapshot) {
  auto commit = persistence::begin_source_check_commit<ManagedStateError>(
      store, facts.origin_item_id, pending_scope,
      [](const persistence::StateStoreError& error) {
        return store_error_to_managed_state_error(error);
      },
      [&](persistence::Connection& connection) {
        return verify_source_check_facts(connection, facts);
      });
  if (!commit) return std::unexpected(commit.error());
  return commit->record([&](const persistence::StateStore& locked) {
    return record_source_check(locked, facts, terminal, snapshot);
  });
}

}  // namespace

// Returns true when this call ended the operation, and false when no row matched: an unknown id,
// another kind, or a check that has already ended. An ended row is therefore not overwritten.
// `running` is refused because it is not an end.
ManagedStateResult<bool> end_running_source_check(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  persistence::SourceOperationState state,
                                                  std::string_view message) {
  if (state == persistence::SourceOperationState::running) {
    return std::unexpected(ManagedStateError::failed(k_terminal_mismatch));
  }
  auto ended = persistence::with_immediate_transaction<persistence::StateStoreFamily>(
      store.database(), [&](persistence::Connection& c) -> persistence::StoreResult<std::size_t> {
        return persistence::store_result(
            c.execute("UPDATE source_operations SET state = ?2, message = ?3, cancellable = 0 "
                      "WHERE id = ?1 AND kind = 'check_content' AND state = 'running'",
                      operation_id, persistence::source_operation_state_text(state), message));
      });
  if (!ended) return std::unexpected(store_error_to_managed_state_error(ended.error()));
  return *ended == 1;
}

ManagedStateResult<void> commit_source_check_operation(
    const persistence::StateStore& store, const persistence::EntryScopeBuilder& pending_scope,
    const SourceCheckFacts& facts, const SourceOperationTerminal& terminal,
    const std::optional<persistence::ContentSourceSnapshot>& snapshot) {
  auto recorded = open_and_record(store, pending_scope, facts, terminal, snapshot);
  if (recorded) return {};
  // The refused commit wrote nothing; the operation still has to end, or it would read as
  // running for ever. A failure to end it is not allowed to hide why the commit was refused.
  const bool ended_by_runner = terminal.state == persistence::SourceOperationState::failed ||
                               terminal.state == persistence::SourceOperationState::cancelled;
  // A check that had failed or been cancelled keeps that state, and its own message if it has one.
  // A refused "completed" is stored as failed with the refusal's text, for example `source check
  // facts changed`.
  const std::string message =
      ended_by_runner && terminal.message ? *terminal.message : recorded.error().text();
  (void)end_running_source_check(
      store, facts.operation_id,
      ended_by_runner ? terminal.state : persistence::SourceOperationState::failed, message);
  return recorded;
}

}  // namespace corvane::lifecycle
