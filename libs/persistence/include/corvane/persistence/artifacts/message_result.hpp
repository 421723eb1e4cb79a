// The result of the operations that fail with a plain text for their callers to map.
#pragma once

#include <expected>
#include <string>

namespace corvane::persistence {

template <typename T>
using MessageResult = std::expected<T, std::string>;

}  // namespace corvane::persistence
