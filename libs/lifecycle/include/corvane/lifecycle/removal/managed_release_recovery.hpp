// Recovery of the "remove_managed" changes (a managed item leaving the library). A removal still
// "prepared" is undone: its artifact is moved back from the removal area and the row rolled back.
// A removal already "committed" is finished, never undone: the user was told the skill is gone
// and its artifact may already be purged, so bringing the skill back could leave it without
// content. The artifact left in the removal area is purged and the row completed.
//
// The caller holds mutation.lock. Failures are the first LibraryError met; the entries after it
// keep their states.
#pragma once

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/catalog/library_repository.hpp"

namespace corvane::lifecycle {

persistence::LibraryResult<void> recover_managed_item_releases(
    persistence::LibraryRepository& library, persistence::ArtifactStore& artifacts);

}  // namespace corvane::lifecycle
