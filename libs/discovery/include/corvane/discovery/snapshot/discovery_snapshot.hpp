// The discovery snapshot: the one read from which the sources and discovery pages are drawn,
// assembled afresh on every call from the providers, the saved sources with their candidates,
// the recent source operations and, for every candidate that is not managed, a comparison with
// the library skill of the same name. The description drafts and the storage issues are the
// runtime's to fill.
//
// Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/discovery/decisions/decision_records.hpp"
#include "corvane/extension_runtime/contracts/source_provider_descriptor.hpp"
#include "corvane/persistence/descriptions/translation_draft_state.hpp"
#include "corvane/persistence/discovery/discovery_reads.hpp"
#include "corvane/persistence/discovery/source_operation_log.hpp"
#include "corvane/persistence/journal/unfinished_mutations.hpp"

namespace corvane::discovery {

// A present source with its candidates. `source.items` is left empty: the candidates, with
// the facts computed for this snapshot, are in `candidates`, in the same order.
// `absent_managed_count` counts the source's items that it no longer lists but that a library
// skill still has as its origin (a skill applied back to the agent folder it was taken in from
// leaves the library's link there, which a read does not list).
struct SnapshotSource {
  persistence::StoredSource source;
  std::vector<CandidateItem> candidates;
  std::uint64_t absent_managed_count = 0;

  friend bool operator==(const SnapshotSource&, const SnapshotSource&) = default;
};

struct DiscoverySnapshot {
  // The registered providers in id order, then a placeholder for each provider id that sources
  // name but no provider has.
  std::vector<extension_runtime::SourceProviderDescriptor> providers;
  std::vector<SnapshotSource> sources;
  // The newest 128 source operations, newest first, with their live state.
  std::vector<persistence::SourceOperationRecord> operations;
  // Filled by the runtime from the description jobs and the journal.
  std::vector<persistence::TranslationDraftState> description_translations;
  std::vector<persistence::TranslationDraftState> source_descriptions;
  std::vector<persistence::UnfinishedMutation> storage_issues;
};

// A content-read failure the snapshot shows on its candidate rather than failing: the issue
// with its retry flag for the eleven codes that may, none for any other code.
std::optional<ContentReadIssue> content_read_issue_of(std::string_view code);

// How long the snapshot waits for a provider's guard or lock before it reports the candidate's
// content as "source_busy": a long refresh holds them for as long as it runs.
inline constexpr std::chrono::milliseconds k_snapshot_lock_wait{1000};

}  // namespace corvane::discovery
