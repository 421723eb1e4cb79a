#include "corvane/content_contracts/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane::content_contracts {

IoError IoError::from_errno(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return IoError{error_number, text};
}

IoError IoError::other(std::string message) { return IoError{0, std::move(message)}; }

bool IoError::is_not_found() const { return code == ENOENT; }

bool IoError::is_permission_denied() const { return code == EACCES || code == EPERM; }

bool IoError::is_out_of_space() const { return code == ENOSPC || code == EDQUOT; }

}  // namespace corvane::content_contracts
