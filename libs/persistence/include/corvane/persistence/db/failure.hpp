// Failures of the operations that answer with a plain text (see base::MessageResult). Stateless.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/database_error.hpp"

namespace corvane::persistence {

inline std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// A database result with its error as the error's display text.
template <typename T>
base::MessageResult<T> db_text(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

}  // namespace corvane::persistence
