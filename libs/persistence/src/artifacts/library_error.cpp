/*
 * Turns a LibraryError into one message chosen by its kind; the io kind takes its detail from
 * io.message, not text.
 */
#include "corvane/persistence/artifacts/library_error.hpp"

namespace corvane::persistence {

std::string LibraryError::display() const {
  switch (kind) {
    case Kind::artifact:
      return "artifact operation failed: " + text;
    case Kind::repository:
      return "library repository failed: " + text;
    case Kind::io:
      return "library I/O failed: " + io.message;
  }
  return text;
}

}  // namespace corvane::persistence
