#include "corvane/persistence/artifacts/entry_identity.hpp"

#include <fmt/format.h>

namespace corvane::persistence {

EntryIdentity entry_identity_of(const platform::FileIdentity& identity) {
  return EntryIdentity{identity.device, identity.inode,
                       static_cast<std::uint64_t>(identity.birth_time_ns)};
}

std::string serialize_entry_identity(const EntryIdentity& identity) {
  std::string out = fmt::format("{{\"device\":{},\"inode\":{}", identity.device, identity.inode);
  if (identity.birth_time) out += fmt::format(",\"birth_time\":{}", *identity.birth_time);
  out += "}";
  return out;
}

bool entry_identity_matches(const EntryIdentity& recorded, const platform::FileIdentity& current) {
  if (recorded.device != current.device || recorded.inode != current.inode) return false;
  return !recorded.birth_time ||
         *recorded.birth_time == static_cast<std::uint64_t>(current.birth_time_ns);
}

base::MessageResult<std::string> entry_identity_text_of_path(const std::filesystem::path& path) {
  auto identity = platform::read_file_identity(path);
  if (!identity) return std::unexpected(identity.error().message);
  return serialize_entry_identity(entry_identity_of(*identity));
}

}  // namespace corvane::persistence
