/*
 * Records the outcome of a content source check, and ends the operation as failed when that commit
 * is refused. The commit checks the facts on its own connection before anything is recorded. If it
 * returns an error, a separate immediate transaction marks the operation failed with the error's
 * text, and the caller still gets the error of the commit, not that of the clean-up.
 */
#include "corvane/persistence/lifecycle/source_checks/source_check_commit.hpp"

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"

namespace corvane::persistence {
namespace {

ManagedStateResult<void> open_and_record(const StateStore& store,
                                         const EntryScopeBuilder& pending_scope,
                                         const SourceCheckFacts& facts,
                                         const SourceOperationTerminal& terminal,
                                         const std::optional<ContentSourceSnapshot>& snapshot) {
  // The last callback checks the facts on the connection of the commit itself; if beginning fails,
  // record is not reached.
  auto commit = begin_source_check_commit<ManagedStateError>(
      store, facts.origin_item_id, pending_scope,
      [](const StateStoreError& error) { return store_error_to_managed_state_error(error); },
      [&](Connection& connection) { return verify_source_check_facts(connection, facts); });
  if (!commit) return std::unexpected(commit.error());
  return commit->record([&](const StateStore& locked) {
    return record_source_check(locked, facts, terminal, snapshot);
  });
}

}  // namespace

// True means that exactly one running check was ended. An unknown id, another kind of operation or
// one that has left 'running' matches no row and gives false, not an error, so a second call for
// an ended check does not replace the first message.
ManagedStateResult<bool> end_running_source_check(const StateStore& store,
                                                  std::string_view operation_id,
                                                  std::string_view message) {
  auto ended = with_immediate_transaction<StateStoreFamily>(
      store.database(), [&](Connection& c) -> StoreResult<std::size_t> {
        return store_result(c.execute(
            "UPDATE source_operations SET state = 'failed', message = ?2, cancellable = 0 "
            "WHERE id = ?1 AND kind = 'check_content' AND state = 'running'",
            operation_id, message));
      });
  if (!ended) return std::unexpected(store_error_to_managed_state_error(ended.error()));
  return *ended == 1;
}

ManagedStateResult<void> commit_source_check_operation(
    const StateStore& store, const EntryScopeBuilder& pending_scope, const SourceCheckFacts& facts,
    const SourceOperationTerminal& terminal, const std::optional<ContentSourceSnapshot>& snapshot) {
  auto recorded = open_and_record(store, pending_scope, facts, terminal, snapshot);
  if (recorded) return {};
  // The refused commit wrote nothing; the operation still has to end, or it would read as
  // running for ever. A failure to end it is not allowed to hide why the commit was refused.
  (void)end_running_source_check(store, facts.operation_id, recorded.error().text());
  return recorded;
}

}  // namespace corvane::persistence
