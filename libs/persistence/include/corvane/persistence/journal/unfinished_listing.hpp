// The unfinished work shown to the user: every journal entry that recovery must still resume,
// undo or clean up, and the status text each one is shown with.
//
// Whether a "completed" entry still holds leftovers is asked of one test per kind: the flow
// that journals the kind (its `<kind>_cleanup_pending`, handed in through `CleanupChecks`), or
// for a restore of a saved agent original the journal's own rule
// (journal/unfinished_mutations.hpp). A test that fails, or a kind without one, keeps the
// entry listed, so recovery looks at it rather than forget it.
//
// Reads only: the rows are read under the connection lock, the disk tests run after it is
// released; mutation.lock is not taken. Thread-safety: any thread.
#pragma once

#include <string_view>
#include <vector>

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"

namespace corvane::persistence {

inline constexpr std::string_view k_status_incomplete_ingest = "incomplete_ingest";
inline constexpr std::string_view k_status_incomplete_removal = "incomplete_removal";
inline constexpr std::string_view k_status_incomplete_removal_cleanup =
    "incomplete_removal_cleanup";
inline constexpr std::string_view k_status_incomplete_mutation_cleanup =
    "incomplete_mutation_cleanup";
inline constexpr std::string_view k_status_incomplete_mutation = "incomplete_mutation";

// The status text of an unfinished entry of `kind` in `state`.
std::string_view mutation_recovery_status(std::string_view kind, std::string_view state);

// (id, kind, state) of every "prepared" or "committed" entry, and of every "completed" entry of
// a kind that cleans up after completion while it still has leftovers; ordered by id.
StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations_port(
    const StateStore& store, const CleanupChecks& checks);

}  // namespace corvane::persistence
