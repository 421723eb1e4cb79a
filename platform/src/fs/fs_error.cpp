/*
 * Turns errno values into errors that hold the code and its text, and sorts the codes into a few
 * kinds.
 */
#include "corvane/platform/fs/fs_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane::platform {

FsErrorKind FsError::kind() const {
  switch (code) {
    case ENOENT:
    // A plain file in the middle of a path gives ENOTDIR; nothing exists below it, so it counts as
    // not found.
    case ENOTDIR:
      return FsErrorKind::not_found;
    case EACCES:
    case EPERM:
      return FsErrorKind::permission_denied;
    case EEXIST:
    case ENOTEMPTY:
      return FsErrorKind::already_exists;
    case ENOTSUP:
    case ENOSYS:
      return FsErrorKind::unsupported;
    default:
      return FsErrorKind::other;
  }
}

FsError fs_error_from_errno(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return FsError{errno_value, text};
}

FsError last_fs_error() { return fs_error_from_errno(errno); }

// Code 0 marks an error without an errno behind it; kind() gives other for it.
FsError fs_error_other(std::string message) { return FsError{0, std::move(message)}; }

}  // namespace corvane::platform
