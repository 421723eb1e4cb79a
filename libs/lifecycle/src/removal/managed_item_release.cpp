// Releasing one managed candidate: one journaled "remove_managed" change. The row goes in as
// "prepared" before any content moves; the content moves aside only when no other skill holds
// it; the commit removes the origin (and the skill with its last origin); the moved-aside
// content is then purged. Until the commit everything is put back on a failure; after it the
// removal only goes forward.
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/removal/managed_releases.hpp"

namespace corvane::lifecycle {

using persistence::LibraryError;
using persistence::LibraryResult;

LibraryResult<void> release_managed_item(persistence::LibraryRepository& library,
                                         persistence::ArtifactStore& artifacts,
                                         const base::Clock& clock, std::string_view item_id,
                                         persistence::UnmanagedDecision decision) {
  const std::string operation_id = base::Uuid::new_v7(clock).to_string();
  auto center = CORVANE_TRY(library.center_of_item(item_id));
  if (!center) {
    return std::unexpected(
        LibraryError::repository("managed center was not found for " + std::string(item_id)));
  }
  const auto hash = CORVANE_TRY(library.exclusive_artifact_of_item(item_id));
  std::optional<persistence::StagedArtifact> removal;
  if (hash) removal = CORVANE_TRY(artifacts.new_artifact_removal(operation_id, *hash));
  persistence::PreparedRemoval prepared{operation_id, std::string(item_id), decision, *center,
                                        removal};
  CORVANE_TRY(library.prepare_managed_removal(prepared));

  if (removal) {
    if (auto moved = artifacts.move_artifact_to_removal(*removal); !moved) {
      CORVANE_TRY(artifacts.restore_artifact_from_removal(*removal));
      CORVANE_TRY(library.roll_back_removal(operation_id));
      return std::unexpected(std::move(moved).error());
    }
  }
  if (auto committed = library.commit_prepared_removal(operation_id); !committed) {
    if (removal) CORVANE_TRY(artifacts.restore_artifact_from_removal(*removal));
    CORVANE_TRY(library.roll_back_removal(operation_id));
    return std::unexpected(std::move(committed).error());
  }
  if (removal) {
    // The removal has committed: the user is told the candidate is released. A purge that fails
    // part-way leaves a tree that no longer matches its hash, so it is never moved back; the
    // committed row stays listed and recovery finishes the purge.
    if (auto purged = artifacts.purge_artifact_removal(*removal); !purged) return {};
  }
  // Recovery finishes a committed row whose completion could not be written.
  (void)library.complete_removal(operation_id);
  return {};
}

}  // namespace corvane::lifecycle
