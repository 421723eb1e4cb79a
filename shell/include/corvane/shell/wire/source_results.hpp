// The sources page in its wire forms: the provider descriptor (its two optional groups first),
// the stored source with its candidates (snake_case keys, with the one camelCase key of a
// candidate), the portable configuration with its locator, and the answers of the source
// commands (a batch of refreshes or discoveries, added sources, a removal, the member updates,
// a prepared folder). None of them holds a path (folders are plain texts), so they always write.
// Plain functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/content_contracts/source_provider_error.hpp"
#include "corvane/discovery/decisions/decision_records.hpp"
#include "corvane/discovery/operations/source_operation_results.hpp"
#include "corvane/discovery/service/discovery_service.hpp"
#include "corvane/discovery/snapshot/discovery_snapshot.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

json::Status write_source_provider_descriptor(
    std::string& out, const extension_runtime::SourceProviderDescriptor& descriptor);
json::Status write_source_presentation(std::string& out,
                                       const extension_runtime::SourcePresentation& presentation);
json::Status write_source_input_form(std::string& out,
                                     const extension_runtime::SourceInputForm& form);
json::Status write_portable_locator(std::string& out,
                                    const content_contracts::PortableLocator& locator);
json::Status write_portable_source_configuration(
    std::string& out, const content_contracts::PortableSourceConfiguration& configuration);

// `ContentReadIssue`: `code`, `retryable`.
json::Status write_content_read_issue(std::string& out, const discovery::ContentReadIssue& issue);
// `DiscoveryConflict` on the result road: `relation` only when known.
json::Status write_discovery_conflict(std::string& out,
                                      const discovery::DiscoveryConflict& conflict);
// A candidate as the store reads it; a same-name conflict and a content read issue are found by
// the discovery service and are absent here (`name_conflict` false, the other two keys left out).
json::Status write_stored_item(std::string& out, const persistence::StoredItem& item);
// A candidate with the facts the discovery snapshot computed for it.
json::Status write_candidate_item(std::string& out, const discovery::CandidateItem& candidate);
// A stored source (`SourceRecord`) with its candidates.
json::Status write_source_record(std::string& out, const persistence::StoredSource& source);
// A source of the discovery snapshot: the same record, its candidates with their facts.
json::Status write_snapshot_source(std::string& out, const discovery::SnapshotSource& entry);
// `SourceUpdate`: `sourceId`, `revision`, `counts` (null when the listings were not compared).
json::Status write_source_update(std::string& out, const discovery::SourceMemberUpdate& update);

// The descriptors in the order the service hands them over; `[]` when there is none. The
// caller has already put the public message of each availability code in place.
Body source_providers_to_json_response(
    const std::vector<extension_runtime::SourceProviderDescriptor>& providers);

// `discover_sources`, `refresh_sources`: `updates` only when a source changed.
Body source_batch_result_to_json_response(const discovery::SourceBatchResult& result);
Body add_sources_result_to_json_response(const discovery::AddSourcesResult& result);
// `remove_source`: the clean-up diagnostics, `[]` when there is none.
Body source_removal_to_json_response(
    const std::vector<content_contracts::SourceProviderError>& diagnostics);
// `source_update_results`, in the order the service gives.
Body source_update_results_to_json_response(
    const std::vector<discovery::SourceMemberUpdate>& updates);
// `prepare_source_directory`.
Body source_directory_to_json_response(const discovery::PreparedDirectory& directory);

}  // namespace corvane::shell::wire
