/*
 * Builds an artifact store on the content root, with a callback that holds its own copy of the
 * store to look up references.
 */
#include "corvane/persistence/catalog/artifact_store_port.hpp"

#include "corvane/persistence/catalog/catalog_lookups.hpp"

namespace corvane::persistence {

std::unique_ptr<ContentRootArtifactStore> state_store_artifact_store(const StateStore& store) {
  return std::make_unique<ContentRootArtifactStore>(
      store.content_root(),
      [store](std::string_view hash) { return artifact_hash_referenced(store, hash); });
}

}  // namespace corvane::persistence
