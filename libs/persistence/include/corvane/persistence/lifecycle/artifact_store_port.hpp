// The artifact store over a state store: the content root's store (artifacts/artifact_store.hpp)
// asking the state database whether a hash is still referenced before it lets content go.
//
// The reference query holds the connection lock only while it runs; the file work follows
// after it is released. Callers hold mutation.lock around changes. Thread-safety: any thread.
#pragma once

#include <memory>
#include <string_view>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::persistence {

// Whether a library skill, a content version, an agent application or a managed entry still
// names the hash (compared as stored text).
LibraryResult<bool> artifact_hash_referenced(const StateStore& store,
                                             std::string_view artifact_hash);

// The store's artifact store: its content root and the question above.
std::unique_ptr<ContentRootArtifactStore> state_store_artifact_store(const StateStore& store);

}  // namespace corvane::persistence
