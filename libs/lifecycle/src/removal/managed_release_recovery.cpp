/*
 * Settles the pending removals of managed items: a committed one is carried forward by purging its
 * moved-aside content, and any other is undone by putting that content back.
 */
#include "corvane/lifecycle/removal/managed_release_recovery.hpp"

namespace corvane::lifecycle {

persistence::LibraryResult<void> recover_managed_item_releases(
    persistence::LibraryRepository& library, persistence::ArtifactStore& artifacts) {
  const auto removals = CORVANE_TRY(library.list_pending_removals());
  for (const persistence::PendingRemoval& pending : removals) {
    const persistence::PreparedRemoval& removal = pending.removal;
    if (pending.state == persistence::MutationState::committed) {
      // Content comes before the row in both branches. If the purge or the restore fails, the row
      // is not closed, so a later run can find it and try again.
      if (removal.artifact) CORVANE_TRY(artifacts.purge_artifact_removal(*removal.artifact));
      CORVANE_TRY(library.complete_removal(removal.operation_id));
    } else {
      if (removal.artifact) CORVANE_TRY(artifacts.restore_artifact_from_removal(*removal.artifact));
      CORVANE_TRY(library.roll_back_removal(removal.operation_id));
    }
  }
  return {};
}

}  // namespace corvane::lifecycle
