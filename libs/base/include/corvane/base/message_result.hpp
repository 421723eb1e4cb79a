// The result of an operation that fails with a plain text: a code or a message that its
// callers map to their own errors.
#pragma once

#include <expected>
#include <string>

namespace corvane::base {

template <typename T>
using MessageResult = std::expected<T, std::string>;

}  // namespace corvane::base
