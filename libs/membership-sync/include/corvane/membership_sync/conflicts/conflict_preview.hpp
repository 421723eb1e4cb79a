// What a user's answers to a synchronization's conflicts decide: every answered conflict with
// the value it takes in the resolved files (and the same for its related locations), and every
// conflict still open with its values in the merge base, the local state and the cloud.
//
// The answers are applied to the three-way merge of the three sides exactly as the apply does,
// so the preview shows what the apply would write. Pure apart from the text merger; any thread.
#pragma once

#include <vector>

#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/sync_contracts/conflicts.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotConflictResolution;

struct ConflictResolutionPreview {
  // The reference conflicts answered first, then the merge conflicts in the order of the
  // answers.
  std::vector<sync_contracts::SnapshotDecisionPreview> decisions;
  // In the order of the merge, or of the resolved snapshot's broken references once every
  // merge conflict is answered.
  std::vector<sync_contracts::SnapshotConflictPreview> open;

  friend bool operator==(const ConflictResolutionPreview&,
                         const ConflictResolutionPreview&) = default;
};

// Fails with the resolution codes of the answers ("snapshot_resolution_unknown_conflict",
// "snapshot_resolution_duplicate", ...) or the format error of a side.
SyncResult<ConflictResolutionPreview> preview_conflict_resolutions(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions);

}  // namespace corvane::membership_sync
