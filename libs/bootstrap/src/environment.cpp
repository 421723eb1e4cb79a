/*
 * Looks up variables in the process environment or in a map, behind the same get call.
 */
#include "corvane/bootstrap/environment.hpp"

#include <cstdlib>

namespace corvane::bootstrap {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  const std::string key(name);
  // A variable set to nothing gives an empty string; only an unset one gives no value.
  if (const char* value = std::getenv(key.c_str())) return std::string(value);
  return std::nullopt;
}

const ProcessEnvironment& ProcessEnvironment::instance() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvane::bootstrap
