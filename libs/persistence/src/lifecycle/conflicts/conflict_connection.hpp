// The connection frame of the agent conflict steps: failures are texts, a poisoned lock reads
// "database lock is poisoned", a failed BEGIN or COMMIT "busy" or the store's database text.
#pragma once

#include <string>
#include <utility>

#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::persistence::conflicts {

struct ConflictTextFamily {
  using Error = std::string;
  static Error lock_poisoned() { return database_lock_poisoned_text; }
  static Error begin_failed(DatabaseError error) {
    return TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return TextFamily::commit_failed(std::move(error));
  }
};

template <typename Body>
auto with_conflict_connection(const StateStore& store, Body&& body) {
  return with_connection<ConflictTextFamily>(store.database(), std::forward<Body>(body));
}

}  // namespace corvane::persistence::conflicts
