/*
 * Undoes each prepared ingest the library still lists, releasing its artifact before rolling back
 * its row, so that a failed release leaves the row for a later run.
 */
#include "corvane/lifecycle/ingest/ingest_recovery.hpp"

namespace corvane::lifecycle {

persistence::LibraryResult<void> recover_library_ingests(persistence::LibraryRepository& library,
                                                         persistence::ArtifactStore& artifacts) {
  const auto ingests = CORVANE_TRY(library.list_prepared_ingests());
  for (const persistence::PreparedIngest& ingest : ingests) {
    CORVANE_TRY(artifacts.release_staged_artifact(ingest.artifact));
    CORVANE_TRY(library.roll_back_ingest(ingest.operation_id));
  }
  return {};
}

}  // namespace corvane::lifecycle
