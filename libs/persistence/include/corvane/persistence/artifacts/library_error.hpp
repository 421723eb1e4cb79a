// How the artifact store reports failures: the library's error with its `Artifact` variant for
// the store's own rules and its `Io` variant for a failed file-system call.
#pragma once

#include <expected>
#include <string>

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

}  // namespace corvane::persistence
