// Recovery of the "ingest" changes (a candidate becoming a new library skill). An ingest is only
// ever "prepared" when it is unfinished: its staged artifact is released and the ingest rolled
// back, so no half-taken skill stays in the library.
//
// The caller holds mutation.lock. Failures are the first LibraryError met; the entries after it
// keep their states.
#pragma once

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"

namespace corvane::lifecycle {

persistence::LibraryResult<void> recover_library_ingests(persistence::LibraryRepository& library,
                                                         persistence::ArtifactStore& artifacts);

}  // namespace corvane::lifecycle
