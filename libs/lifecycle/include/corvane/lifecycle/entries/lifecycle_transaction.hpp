// How the lifecycle's store operations report the failures of their frame and their statements:
// plain texts. A poisoned connection lock reads "library repository failed: database lock is
// poisoned"; a failed BEGIN or COMMIT "busy" or "state database failed: " and the database
// error; a failed statement inside a body the database error's own text.
#pragma once

#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle {

using LifecycleFamily = persistence::LibraryTextFamily;

// `body` in one immediate transaction of the store's database, its failures as plain texts.
template <typename Body>
base::MessageResult<void> in_lifecycle_transaction(const persistence::StateStore& store,
                                                   Body&& body) {
  return persistence::with_immediate_transaction<LifecycleFamily>(store.database(),
                                                                  std::forward<Body>(body));
}

}  // namespace corvane::lifecycle
