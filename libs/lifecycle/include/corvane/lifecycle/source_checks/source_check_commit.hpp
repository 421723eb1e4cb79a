// Ending a "check_content" source operation: the operation commit of a finished check. It opens
// the commit under mutation.lock while nothing unfinished concerns the checked item, checks the
// facts the check started from, and records the terminal and the check in one transaction.
//
// A check never stays "running": when the commit cannot be opened or is refused (the facts
// changed, the lock is busy, recovery is needed, the snapshot cannot be stored), the operation's
// row is still ended without a check: as the terminal's own "failed" or "cancelled" with its
// message, otherwise as "failed" with the refusal's text, so the user sees why the check did not
// land and can run it again. Only a row that is still this running check
// is ended; one that someone else already finished is left as it is.
//
// Thread-safety: any thread; runs on the checker's blocking worker.
#pragma once

#include <optional>

#include "corvane/lifecycle/source_checks/source_check_store.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"

namespace corvane::lifecycle {

// Records the terminal (and the snapshot, when the check produced one) against the facts. On a
// refusal the result is the refusal, after the operation's row was ended as "failed".
ManagedStateResult<void> commit_source_check_operation(
    const persistence::StateStore& store, const persistence::EntryScopeBuilder& pending_scope,
    const SourceCheckFacts& facts, const SourceOperationTerminal& terminal,
    const std::optional<persistence::ContentSourceSnapshot>& snapshot);

// Ends the running check_content operation `operation_id` in `state` (never "running") with
// `message`; false when no such running row was there to end.
ManagedStateResult<bool> end_running_source_check(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  persistence::SourceOperationState state,
                                                  std::string_view message);

}  // namespace corvane::lifecycle
