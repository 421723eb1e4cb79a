/*
 * Reads the identity of the entry now at a path and returns it as serialized text, ready to
 * compare with a recorded one.
 */
#include "corvane/persistence/artifacts/entry_identity.hpp"

namespace corvane::persistence {

base::MessageResult<std::string> entry_identity_text_of_path(const std::filesystem::path& path) {
  auto identity = platform::read_file_identity(path);
  if (!identity) return std::unexpected(identity.error().message);
  return serialize_entry_identity(entry_identity_of(*identity));
}

}  // namespace corvane::persistence
