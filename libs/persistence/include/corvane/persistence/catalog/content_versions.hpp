// The library's recorded content versions over one StateStore: the version ledger in its
// versions.git and content root, a content change recorded on it, and the `content_versions`
// rows read under the connection lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

struct sqlite3;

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
// The same, for a caller that holds the connection's lock.
base::MessageResult<std::vector<PreparedContentVersion>> list_content_versions(
    sqlite3* connection, const std::string& center_id);

}  // namespace corvane::persistence
