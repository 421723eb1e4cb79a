// Conflict resolution of merged snapshots: the three-way merge of base, local and remote plus
// the user's answers become one resolved snapshot file map.
//
// Two stages. The first re-runs the file merge and applies the choices made for the conflicts
// it reports (field, file and object conflicts). Only when every one of them has a choice, the
// second asks the merged snapshot for its broken references (invalid_references conflicts) and
// applies the choices made for those: Base, Local and Remote also write that side's values at
// every related location, other choices only the named one, and field edits write single
// values last, so they win over any choice at the same place. What is still unanswered is
// returned (a map that no longer decodes or validates as the one conflict of the whole
// snapshot, as the merge reports it); when nothing is, the files are decoded and written again
// in canonical form.
//
// Deterministic: only the three maps, the text merger the merge needs and the resolutions are
// looked at, so the preview and the apply of one request compute the same result. The sides
// are never changed; every failure ends at once with the first error met.
// Pure apart from the text merger; any thread.
#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/membership_sync/merge/conflict_records.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotResolutionError;

template <typename T>
using ResolutionResult = std::expected<T, SnapshotResolutionError>;

// The value a conflict location holds or is to receive: an optional JSON value (none: the
// pointer holds nothing, or for the empty pointer there is no document), an optional file (none:
// no file at the path), or the files under a directory.
using ConflictValue = sync_contracts::SnapshotMergeSide;

struct ResolutionTarget {
  SnapshotConflict conflict;
  ConflictValue value;
};

struct ResolvedSnapshot {
  // Still open.
  std::vector<ReferenceConflict> remaining;
  // Answered by a resolution: the reference conflicts first, then the merge conflicts in the
  // order of the resolutions.
  std::vector<ReferenceConflict> resolved;
  // As far as it could be resolved; canonical when nothing remains.
  SnapshotFiles files;
};

// A conflict still open with its values in base, local and remote, and the same for each of its
// related locations.
using ConflictPreview = sync_contracts::SnapshotMergeConflict;
// An answered conflict with its value in the resolved files, and the same for each related
// location.
using ResolvedConflictValue = sync_contracts::SnapshotMergeDecision;

struct ConflictResolutionOutcome {
  struct Unresolved {
    std::vector<SnapshotConflict> conflicts;
  };
  struct Resolved {
    SnapshotFiles files;
    std::vector<ResolvedConflictValue> resolved_values;
  };
  std::variant<Unresolved, Resolved> outcome;
};

ResolutionResult<ResolvedSnapshot> resolve_snapshot_conflicts(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, std::span<const SnapshotConflictResolution> resolutions);

// The conflicts that remain after the resolutions, each shown with its three sides.
ResolutionResult<std::vector<ConflictPreview>> preview_remaining_conflicts(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, std::span<const SnapshotConflictResolution> resolutions);

// The open conflicts, or the resolved files with the resolved value of every answered conflict.
ResolutionResult<ConflictResolutionOutcome> resolve_conflicts_for_apply(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, std::span<const SnapshotConflictResolution> resolutions);

// The value one side holds at a conflict's location, by the conflict's kind.
ResolutionResult<ConflictValue> side_conflict_value(const SnapshotFiles& side,
                                                    const SnapshotConflict& conflict);

// The value a resolution's choice gives its conflict.
ResolutionResult<ConflictValue> choice_conflict_value(const SnapshotFiles& base,
                                                      const SnapshotFiles& local,
                                                      const SnapshotFiles& remote,
                                                      const SnapshotConflictResolution& resolution);

ResolutionResult<void> apply_conflict_value(SnapshotFiles& files, const SnapshotConflict& location,
                                            const ConflictValue& value);

// Sets (a value) or removes (none) the value at the location's pointer; the empty pointer
// writes or removes the whole document.
ResolutionResult<void> apply_json_pointer_change(SnapshotFiles& files,
                                                 const SnapshotConflict& location,
                                                 const json::Value* value);

// The second stage: applies the resolutions of the merged files' reference conflicts and gives
// the reference conflicts it answered.
ResolutionResult<std::vector<ReferenceConflict>> apply_reference_resolutions(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    SnapshotFiles& merged, std::span<const SnapshotConflict> merge_conflicts,
    std::span<const SnapshotConflictResolution> resolutions);

// Same length and pairwise the same conflict and choice; JSON values compare by JSON value
// equality.
bool resolutions_equal(std::span<const SnapshotConflictResolution> a,
                       std::span<const SnapshotConflictResolution> b);

// Whether a text still holds a conflict marker line ("<<<<<<<", "|||||||" or ">>>>>>>" at the
// start of a line of at least 7 bytes, or a line of exactly "=======").
bool has_conflict_markers(std::string_view text);

}  // namespace corvane::membership_sync
