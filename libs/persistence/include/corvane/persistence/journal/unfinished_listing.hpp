// The unfinished work shown to the user: every journal entry that recovery must still resume,
// undo or clean up, and the status text each one is shown with.
//
// Whether a "completed" entry still holds leftovers is asked of the flow that journals its
// kind (its `<kind>_cleanup_pending`); a kind without one is tested by the journal's own rules
// (artifacts/unfinished_mutations.hpp). A test that fails keeps the entry listed, so recovery
// looks at it rather than forget it.
//
// Reads only: the rows are read under the connection lock, the disk tests run after it is
// released; mutation.lock is not taken. Thread-safety: any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/artifacts/message_result.hpp"
#include "corvane/persistence/artifacts/unfinished_mutations.hpp"
#include "corvane/persistence/db/state_store.hpp"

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

// Whether a completed entry of one kind still leaves something on disk, from its payload.
using CleanupPendingCheck = std::function<MessageResult<bool>(std::string_view payload)>;

struct CleanupChecks {
  // The checks of the kinds whose flows provide one.
  std::map<std::string, CleanupPendingCheck, std::less<>> by_kind;
  // What the journal's own rules need for the kinds without a check of their own.
  LeftoverContext leftovers;
};

// (id, kind, state) of every "prepared" or "committed" entry, and of every "completed" entry of
// a kind that cleans up after completion while it still has leftovers; ordered by id.
StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations_port(
    const StateStore& store, const CleanupChecks& checks);

}  // namespace corvane::persistence
