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

// The store's artifact store: its content root, and whether a library skill, a content version,
// an agent application or a managed entry still names a hash (catalog_lookups.hpp).
std::unique_ptr<ContentRootArtifactStore> state_store_artifact_store(const StateStore& store);

}  // namespace corvane::persistence
