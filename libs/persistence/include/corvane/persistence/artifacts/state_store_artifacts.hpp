// The artifact store, the version ledger and the unfinished listings over one StateStore: its
// content root, its versions.git, and its connection lock held only while rows are read.
#pragma once

#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/unfinished_mutations.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::persistence {

// The ledger of the store, its children run under `owner`.
VersionLedger version_ledger_of(const StateStore& store, platform::ProcessOwner owner);

// Records the new content of a content change as a commit of the ledger, parented on the
// center's current ref: the center with the change's new hash, the change's reason. The ledger's
// children run under the store's process owner.
base::MessageResult<RecordedContentVersion> record_mutation_content_version(
    const StateStore& store, const std::filesystem::path& git, const ContentMutation& mutation);

// The store's recorded versions of a center, newest first.
base::MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
    const StateStore& store, const std::string& center_id);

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
