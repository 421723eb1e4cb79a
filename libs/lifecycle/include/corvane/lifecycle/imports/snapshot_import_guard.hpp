// The check that decides whether a snapshot import may start at all, after the local state has
// been captured and found to be the one the user reviewed: it refuses an import that would
// remove a library skill whose agents' own folders are still kept as saved originals (they must
// be restored first), and one that would change or remove a skill still used by an agent whose
// extension is not active (its entries could not be judged).
//
// Reads only; locks the connection for each query. Callers hold mutation.lock.
#pragma once

#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

namespace corvane::lifecycle {

// AgentOriginalRestoreRequired, AgentExtensionsInactive (the agents, sorted), busy, or a state
// failure; the first skill (in the order the database lists them) that fails decides.
AccountImportResult<void> check_import_guard(const persistence::StateStore& store,
                                             const persistence::SnapshotCapture& local,
                                             const snapshot_format::AccountSnapshot& target);

}  // namespace corvane::lifecycle
