/*
 * Prints an error as its code, a colon and its message.
 */
#include "corvane/base/error.hpp"

namespace corvane::base {

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.code << ": " << error.message;
}

}  // namespace corvane::base
