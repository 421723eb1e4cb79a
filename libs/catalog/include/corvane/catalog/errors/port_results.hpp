// How the skill actions take the failures of the store's ports: a plain catalog read becomes
// StateFailed with the store's text; an operation whose texts carry codes is classified; a
// lifecycle change is classified, or names the agents whose inactive extension blocks it.
// Pure functions; any thread.
#pragma once

#include <type_traits>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/catalog/errors/skills_action_error.hpp"
#include "corvane/lifecycle/ports/catalog_port.hpp"

namespace corvane::catalog {

template <typename T>
ActionResult<T> state_read(base::MessageResult<T> read) {
  if (!read) return std::unexpected(SkillsActionError::state_failed(std::move(read.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*read);
  }
}

template <typename T>
ActionResult<T> classified_store_result(base::MessageResult<T> result) {
  if (!result) return std::unexpected(classify_store_message(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// BlockedAgents for a failure naming agents, else its text classified.
SkillsActionError classify_lifecycle_failure(const lifecycle::LifecycleFailure& failure);

template <typename T>
ActionResult<T> lifecycle_result(lifecycle::LifecycleResult<T> result) {
  if (!result) return std::unexpected(classify_lifecycle_failure(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace corvane::catalog
