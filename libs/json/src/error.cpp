#include "corvane/json/error.hpp"

#include <fmt/format.h>

namespace corvane::json {

std::string Error::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.to_string(); }

}  // namespace corvane::json
