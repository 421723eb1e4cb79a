// The discovery page's reads and decisions in their wire forms: the whole page's snapshot (the
// providers, the sources with their candidates, the operations, the description drafts and the
// unfinished changes of the store) and the answer of `preview_discovery_decisions`, the batch's
// confirmation and the library skills it would release. Only a managed entry path of a removal
// that is not UTF-8 can fail a body. Plain functions; thread-safe.
#pragma once

#include <string>

#include "corvane/discovery/decisions/decision_records.hpp"
#include "corvane/discovery/snapshot/discovery_snapshot.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

// `DiscoveryStorageIssue`: `code` (the unfinished change's recovery status), `operationId`.
json::Status write_discovery_storage_issue(std::string& out,
                                           const persistence::UnfinishedMutation& issue);
// `CandidateRemoval`.
json::Status write_decision_removal(std::string& out, const discovery::DecisionRemoval& removal);

// `discovery_snapshot`: the three lists of drafts and issues only when not empty. The caller has
// already put the public messages in place.
Body discovery_snapshot_to_json_response(const discovery::DiscoverySnapshot& snapshot);
Body discovery_decisions_preview_to_json_response(const discovery::DecisionPreview& preview);

}  // namespace corvane::shell::wire
