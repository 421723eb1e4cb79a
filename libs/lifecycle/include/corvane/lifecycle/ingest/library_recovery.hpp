// Recovery of the library's own journaled changes: "ingest" (a candidate becoming a new library
// skill) and "remove_managed" (a managed item leaving the library).
//
// An ingest is only ever "prepared" when it is unfinished: its staged artifact is released and
// the ingest rolled back, so no half-taken skill stays in the library. A removal still
// "prepared" is undone: its artifact is moved back from the removal area and the row rolled
// back. A removal already "committed" is finished, never undone: the user was told the skill
// is gone and its artifact may already be purged, so bringing the skill back could leave it
// without content. The artifact left in the removal area is purged and the row completed.
//
// The caller holds mutation.lock. Failures are the first LibraryError met; the entries after
// it keep their states.
#pragma once

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"

namespace corvane::lifecycle {

persistence::LibraryResult<void> recover_library_operations(persistence::LibraryRepository& library,
                                                            persistence::ArtifactStore& artifacts);

}  // namespace corvane::lifecycle
