/*
 * Resolves the conflicts between the base, local and remote trees with the given answers and
 * describes the outcome. Answered conflicts become decisions, valued from the resolved files;
 * those still open carry their base, local and remote values side by side. The first step that
 * fails ends the whole preview with its error.
 */
#include "corvane/membership_sync/conflicts/conflict_preview.hpp"

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/merge/conflict_resolution.hpp"

namespace corvane::membership_sync {

SyncResult<ConflictResolutionPreview> preview_conflict_resolutions(
    const SnapshotFiles& base, const SnapshotFiles& local, const SnapshotFiles& remote,
    const SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions) {
  const ResolvedSnapshot resolved =
      CORVANE_TRY(resolve_snapshot_conflicts(base, local, remote, merger, resolutions));
  ConflictResolutionPreview out;
  for (const ReferenceConflict& answered : resolved.resolved) {
    // The value comes from the merged result, so it shows what the answer led to rather than what
    // one side held.
    ResolvedConflictValue decision{
        answered.conflict, CORVANE_TRY(side_conflict_value(resolved.files, answered.conflict)), {}};
    for (const SnapshotConflict& related : answered.related) {
      decision.related.push_back(
          {related, CORVANE_TRY(side_conflict_value(resolved.files, related))});
    }
    out.decisions.push_back(sync_contracts::SnapshotDecisionPreview::from_decision(decision));
  }
  // prepare_conflict_resolution goes on to an import only when this leaves the open list empty.
  for (const ReferenceConflict& remaining : resolved.remaining) {
    ConflictPreview open{remaining.conflict,
                         CORVANE_TRY(side_conflict_value(base, remaining.conflict)),
                         CORVANE_TRY(side_conflict_value(local, remaining.conflict)),
                         CORVANE_TRY(side_conflict_value(remote, remaining.conflict)),
                         {}};
    for (const SnapshotConflict& related : remaining.related) {
      open.related.push_back({related, CORVANE_TRY(side_conflict_value(base, related)),
                              CORVANE_TRY(side_conflict_value(local, related)),
                              CORVANE_TRY(side_conflict_value(remote, related))});
    }
    out.open.push_back(sync_contracts::SnapshotConflictPreview::from_conflict(open));
  }
  return out;
}

}  // namespace corvane::membership_sync
