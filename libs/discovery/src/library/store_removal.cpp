// Releasing one managed candidate: one journaled "remove_managed" change. The row goes in as
// "prepared" before any content moves; the content moves aside only when no other skill holds
// it; the commit removes the origin (and the skill with its last origin); the moved-aside
// content is then purged. Until the commit everything is put back on a failure; after it the
// removal only goes forward.
#include "corvane/discovery/library/library_port.hpp"

namespace corvane::discovery {

LibraryResult<void> StoreLibraryPort::remove_managed_item(std::string_view item_id,
                                                          UnmanagedDecision decision) {
  if (!artifacts_)
    return std::unexpected(LibraryError::repository("the library port has no artifact store"));
  const std::string operation_id = new_id();
  auto center = CORVANE_TRY(library_->center_of_item(item_id));
  if (!center) {
    return std::unexpected(
        LibraryError::repository("managed center was not found for " + std::string(item_id)));
  }
  const auto hash = CORVANE_TRY(library_->exclusive_artifact_of_item(item_id));
  std::optional<persistence::StagedArtifact> removal;
  if (hash) removal = CORVANE_TRY(artifacts_->new_artifact_removal(operation_id, *hash));
  persistence::PreparedRemoval prepared{operation_id, std::string(item_id), decision, *center,
                                        removal};
  CORVANE_TRY(library_->prepare_managed_removal(prepared));

  if (removal) {
    if (auto moved = artifacts_->move_artifact_to_removal(*removal); !moved) {
      CORVANE_TRY(artifacts_->restore_artifact_from_removal(*removal));
      CORVANE_TRY(library_->roll_back_removal(operation_id));
      return std::unexpected(std::move(moved).error());
    }
  }
  if (auto committed = library_->commit_prepared_removal(operation_id); !committed) {
    if (removal) CORVANE_TRY(artifacts_->restore_artifact_from_removal(*removal));
    CORVANE_TRY(library_->roll_back_removal(operation_id));
    return std::unexpected(std::move(committed).error());
  }
  if (removal) {
    // The removal has committed: the user is told the candidate is released. A purge that fails
    // part-way leaves a tree that no longer matches its hash, so it is never moved back; the
    // committed row stays listed and recovery finishes the purge.
    if (auto purged = artifacts_->purge_artifact_removal(*removal); !purged) return {};
  }
  // Recovery finishes a committed row whose completion could not be written.
  (void)library_->complete_removal(operation_id);
  return {};
}

}  // namespace corvane::discovery
