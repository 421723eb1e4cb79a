// The store's recovery put together from the flows that journal each kind: the steps of the
// "recover_managed_state" run, the overlap check's scope of every kind, and the leftover tests
// of the unfinished listing.
//
// What this library already holds is filled in: account snapshot imports, subagent
// configurations, application batches, the single-application entries, content changes, skill
// removals, preservations, agent conflicts, the saved originals' restores and the library's
// ingests and removals. Any step, recoverer, scope or cleanup check given in
// `LifecycleRecoverySteps` takes the place of the default of its kind (tests pass their own).
//
// Thread-safety: any thread; the recovery run holds mutation.lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "corvane/lifecycle/recovery/lifecycle_recovery.hpp"
#include "corvane/lifecycle/recovery/managed_state_recovery.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/journal/unfinished_listing.hpp"

namespace corvane::lifecycle::recovery {

// The library's own journaled changes in the run's library step: the ingests' recovery, then the
// managed items' releases'. The caller holds mutation.lock; the first LibraryError met stops it.
persistence::LibraryResult<void> recover_library_operations(persistence::LibraryRepository& library,
                                                            persistence::ArtifactStore& artifacts);

// Steps given from outside; an empty one is the library's own.
struct LifecycleRecoverySteps {
  // Default: recover_account_imports with the snapshot import's own steps.
  StoreRecoveryStep account_imports;
  TextRecoveryStep application_batches;
  LifecycleRecoverers lifecycle;
};

// The six steps in their order and the staging sweep after them, with the defaults filled in.
ManagedStateRecoverySteps managed_state_recovery_steps(LifecycleRecoverySteps injected);

// recover_managed_state_store with those steps.
persistence::StoreResult<void> recover_managed_state_with(const persistence::StateStore& store,
                                                          LifecycleRecoverySteps injected);

// The pending scopes of every kind that can be scoped (all but ingest, remove_managed,
// import_account_snapshot and the single-application kinds), with `extra` added over them.
persistence::PendingScopeBuilders default_pending_scope_builders(
    persistence::PendingScopeBuilders extra = {});
persistence::EntryScopeBuilder default_entry_scope_builder(
    persistence::PendingScopeBuilders extra = {});

// The listing's leftover tests: each kind's own `<kind>_cleanup_pending`, and a restore of a
// saved original by its staging and whether the copy is still stored; `extra` added over them.
persistence::CleanupChecks default_cleanup_checks(
    const persistence::StateStore& store,
    std::map<std::string, persistence::CleanupPendingCheck, std::less<>> extra = {});

}  // namespace corvane::lifecycle::recovery
