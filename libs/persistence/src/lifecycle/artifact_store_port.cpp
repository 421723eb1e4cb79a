/*
 * Tells whether a row still names an artifact hash, and builds an artifact store that asks this
 * through a callback. One query covers four tables, so a hash held by just one of them counts as
 * referenced.
 */
#include "corvane/persistence/lifecycle/artifact_store_port.hpp"

#include "corvane/persistence/db/state_database.hpp"

namespace corvane::persistence {

LibraryResult<bool> artifact_hash_referenced(const StateStore& store,
                                             std::string_view artifact_hash) {
  return with_connection<LibraryFamily>(
      store.database(), [&](Connection& c) -> LibraryResult<bool> {
        return library_result(c.query_row(
            "SELECT EXISTS(SELECT 1 FROM centers WHERE artifact_hash = ?1) OR "
            "EXISTS(SELECT 1 FROM content_versions WHERE artifact_hash = ?1) OR "
            "EXISTS(SELECT 1 FROM agent_applications WHERE applied_artifact_hash = ?1) OR "
            "EXISTS(SELECT 1 FROM managed_entries WHERE expected_artifact_hash = ?1)",
            read_first_column<bool>, artifact_hash));
      });
}

std::unique_ptr<ContentRootArtifactStore> state_store_artifact_store(const StateStore& store) {
  // The callback keeps its own copy of store, so it does not depend on the caller's reference
  // staying valid.
  return std::make_unique<ContentRootArtifactStore>(
      store.content_root(),
      [store](std::string_view hash) { return artifact_hash_referenced(store, hash); });
}

}  // namespace corvane::persistence
