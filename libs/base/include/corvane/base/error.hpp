// The error value pattern shared by the modules.
//
// Every operation that can fail returns std::expected<T, SomeError>. Each module defines the
// error type that fits its callers; `Error` is the plain form: a machine-readable snake_case
// code and a human-readable message.
#pragma once

#include <expected>
#include <ostream>
#include <string>

#include "corvane/base/try.hpp"

namespace corvane::base {

struct Error {
  std::string code;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string code, std::string message) {
  return std::unexpected(Error{std::move(code), std::move(message)});
}

}  // namespace corvane::base
