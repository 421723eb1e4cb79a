// The error of the artifact store: a rule of the store's own (`Artifact`), a failed file-system
// call (`Io`), or a failure of the state database (`Repository`). Callers turn it into text with
// `display()`.
//
// These are the variants of the library's error that the store produces; the full error of the
// library (with its conflict and busy variants) can absorb this one variant for variant.
#pragma once

#include <expected>
#include <string>

#include "corvane/base/try.hpp"
#include "corvane/platform/fs/fs_error.hpp"

namespace corvane::persistence {

struct LibraryError {
  enum class Kind { artifact, repository, io };

  Kind kind = Kind::artifact;
  std::string text;      // artifact and repository: the text
  platform::FsError io;  // io: the platform's error

  static LibraryError artifact(std::string text) { return {Kind::artifact, std::move(text), {}}; }
  static LibraryError repository(std::string text) {
    return {Kind::repository, std::move(text), {}};
  }
  static LibraryError from_io(platform::FsError error) { return {Kind::io, {}, std::move(error)}; }

  // "artifact operation failed: …", "library repository failed: …", "library I/O failed: …".
  std::string display() const;

  friend bool operator==(const LibraryError&, const LibraryError&) = default;
};

template <typename T>
using LibraryResult = std::expected<T, LibraryError>;

inline std::unexpected<LibraryError> artifact_failure(std::string text) {
  return std::unexpected(LibraryError::artifact(std::move(text)));
}
inline std::unexpected<LibraryError> io_failure(platform::FsError error) {
  return std::unexpected(LibraryError::from_io(std::move(error)));
}

}  // namespace corvane::persistence
