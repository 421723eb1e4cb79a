// The store's recovery put together from the flows that journal each kind: the steps of the
// "recover_managed_state" run, the overlap check's scope of every kind, and the leftover tests
// of the unfinished listing.
//
// What this library already holds is filled in: subagent configurations, the single-application
// entries, the saved originals' restores and the library's ingests and removals. What other
// flows provide comes in through `LifecycleRecoverySteps`, `PendingScopeBuilders` and the extra
// cleanup checks; a given entry takes the place of a default one of the same kind.
//
// Thread-safety: any thread; the recovery run holds mutation.lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/managed_state_recovery.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/journal/unfinished_listing.hpp"
#include "corvane/persistence/lifecycle/recovery/lifecycle_recovery.hpp"

namespace corvane::persistence::recovery {

// The recovery steps built apart from this library.
struct LifecycleRecoverySteps {
  StoreRecoveryStep account_imports;
  TextRecoveryStep application_batches;
  // The lifecycle kinds' recoverers; an empty `restore_agent_original` is the saved originals'
  // own recovery.
  LifecycleRecoverers lifecycle;
};

// The six steps in their order, with the defaults filled in.
ManagedStateRecoverySteps managed_state_recovery_steps(LifecycleRecoverySteps injected);

// recover_managed_state_store with those steps.
StoreResult<void> recover_managed_state_with(const StateStore& store,
                                             LifecycleRecoverySteps injected);

// The pending scopes of "set_skill_applications", "configure_subagents" and
// "restore_agent_original", with `extra` added over them.
PendingScopeBuilders default_pending_scope_builders(PendingScopeBuilders extra = {});
EntryScopeBuilder default_entry_scope_builder(PendingScopeBuilders extra = {});

// The listing's leftover tests: "configure_subagents" by its staged files and backups, a
// restore of a saved original by whether the copy is still stored, with `extra` added over them.
CleanupChecks default_cleanup_checks(
    const StateStore& store, std::map<std::string, CleanupPendingCheck, std::less<>> extra = {});

}  // namespace corvane::persistence::recovery
