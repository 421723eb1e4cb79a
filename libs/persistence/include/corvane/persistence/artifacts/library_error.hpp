// How the artifact store reports failures: the library's error with its `Artifact` variant for
// the store's own rules and its `Io` variant for a failed file-system call.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "corvane/base/message_result.hpp"
#include "corvane/base/try.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::persistence {

using content_contracts::LibraryError;

template <typename T>
using LibraryResult = std::expected<T, LibraryError>;

inline content_contracts::IoError io_error_of(const platform::FsError& error) {
  return content_contracts::IoError{error.code, error.message};
}

inline std::unexpected<LibraryError> artifact_failure(std::string text) {
  return std::unexpected(LibraryError::artifact(std::move(text)));
}
inline std::unexpected<LibraryError> io_failure(const platform::FsError& error) {
  return std::unexpected(LibraryError::io(io_error_of(error)));
}

// A library result for callers that fail with plain texts: the error's display text.
template <typename T>
base::MessageResult<T> library_text(LibraryResult<T> result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace corvane::persistence
