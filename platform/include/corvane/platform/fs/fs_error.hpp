// The error of every file-system call of the platform layer: the errno that the system
// answered, its kind, and the system's message text.
#pragma once

#include <expected>
#include <string>

namespace corvane::platform {

// The kinds that callers decide by; every other errno is `other`.
enum class FsErrorKind { not_found, permission_denied, already_exists, unsupported, other };

struct FsError {
  int code = 0;  // errno, or 0 for a rule of the platform layer itself
  std::string message;

  FsErrorKind kind() const;
  bool is_not_found() const { return kind() == FsErrorKind::not_found; }

  friend bool operator==(const FsError&, const FsError&) = default;
};

template <typename T>
using FsResult = std::expected<T, FsError>;

// The error for `errno_value` with the system's message ("No such file or directory").
FsError fs_error_from_errno(int errno_value);
// The error for the current errno.
FsError last_fs_error();
// An error of kind other with the given message, for rules that are the layer's own.
FsError fs_error_other(std::string message);

inline std::unexpected<FsError> fs_failure(FsError error) {
  return std::unexpected(std::move(error));
}

}  // namespace corvane::platform
