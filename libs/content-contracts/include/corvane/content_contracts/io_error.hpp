// A failed file-system call: the errno value and the system's text for it.
//
// Plain value. Kept small so the platform layer can take it over unchanged.
#pragma once

#include <string>
#include <string_view>

namespace corvane::content_contracts {

struct IoError {
  int code = 0;  // errno
  std::string message;

  // The system's text of `error_number`, e.g. "No such file or directory".
  static IoError from_errno(int error_number);
  // For failures that have no errno of their own (e.g. a short read).
  static IoError other(std::string message);

  bool is_not_found() const;
  bool is_permission_denied() const;
  // The disk, or the user's quota on it, is full (ENOSPC, EDQUOT).
  bool is_out_of_space() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace corvane::content_contracts
