// How the lifecycle's store operations report the failures of their frame and their statements:
// plain texts. A poisoned connection lock reads "library repository failed: database lock is
// poisoned"; a failed BEGIN or COMMIT "busy" or "state database failed: " and the database
// error; a failed statement inside a body the database error's own text.
#pragma once

#include <expected>
#include <string>
#include <type_traits>

#include "corvane/persistence/db/state_database.hpp"

namespace corvane::persistence {

struct LifecycleFamily {
  using Error = std::string;
  static Error lock_poisoned() { return LibraryFamily::lock_poisoned().message(); }
  static Error begin_failed(DatabaseError error) {
    return TextFamily::begin_failed(std::move(error));
  }
  static Error commit_failed(DatabaseError error) {
    return TextFamily::commit_failed(std::move(error));
  }
};

// A statement's result with its failure as the database error's text.
template <typename T>
std::expected<T, std::string> statement_result(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace corvane::persistence
