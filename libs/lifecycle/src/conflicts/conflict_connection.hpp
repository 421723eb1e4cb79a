// The connection frame of the agent conflict steps: failures are texts, a poisoned lock reads
// "database lock is poisoned", a failed BEGIN or COMMIT "busy" or the store's database text.
#pragma once

#include <string>
#include <utility>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle::conflicts {

struct ConflictTextFamily {
  using Error = std::string;
  static Error lock_poisoned() { return persistence::database_lock_poisoned_text; }
  static Error begin_failed(persistence::DatabaseError error) {
    return persistence::TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(persistence::DatabaseError error) {
    return persistence::TextFamily::commit_failed(std::move(error));
  }
};

template <typename Body>
auto with_conflict_connection(const persistence::StateStore& store, Body&& body) {
  return persistence::with_connection<ConflictTextFamily>(store.database(),
                                                          std::forward<Body>(body));
}

}  // namespace corvane::lifecycle::conflicts
