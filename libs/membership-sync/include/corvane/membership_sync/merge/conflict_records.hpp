// The records in which a three-way merge of snapshots reports what it could not merge, the
// user answers it, and the conflict resolver applies the answers.
//
// The conflict, its choices, field edits and resolutions are the sync contracts' records (their
// compact and JSON forms travel in tokens, sync reports and requests); this header adds the
// reference conflict, a conflict of kind invalid_references together with the other locations
// that take part in the same broken relation. Two conflicts are the same conflict when path,
// pointer and kind are all equal. Plain values; any thread.
#pragma once

#include <vector>

#include "corvane/sync_contracts/conflicts.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotConflict;
using sync_contracts::SnapshotConflictChoice;
using sync_contracts::SnapshotConflictFieldEdit;
using sync_contracts::SnapshotConflictKind;
using sync_contracts::SnapshotConflictResolution;
using sync_contracts::SnapshotJsonChange;

struct ReferenceConflict {
  // The location the user is asked to fix.
  SnapshotConflict conflict;
  // The locations at the other end of the broken relation; empty for a merge conflict.
  std::vector<SnapshotConflict> related;

  friend bool operator==(const ReferenceConflict&, const ReferenceConflict&) = default;
};

// The name the relations model gives the same record.
using SnapshotRelationConflict = ReferenceConflict;

}  // namespace corvane::membership_sync
