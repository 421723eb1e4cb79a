// The journal's listings over one StateStore, its connection lock held only while rows are read:
// what recovery must still resume or clean up, what new work must be kept away from, and the
// lifecycle's own rows.
#pragma once

#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"

namespace corvane::persistence {

// The journal rows recovery must still resume or clean up, a completed row kept while its
// kind's test in `checks` finds leftovers (or fails); the disk tests run after the connection
// lock is released.
StoreResult<std::vector<UnfinishedMutation>> list_unfinished_mutations(const StateStore& store,
                                                                       const CleanupChecks& checks);

// The rows still "prepared" or "committed", with their payloads: what new work must be kept
// away from. No disk is looked at.
StoreResult<std::vector<JournalRow>> list_pending_mutations(const StateStore& store);

base::MessageResult<std::vector<JournalRow>> list_lifecycle_mutations(const StateStore& store);

}  // namespace corvane::persistence
