// The recorded identity of an agent entry, stored as compact JSON text:
// {"device":…,"inode":…,"birth_time":…}. The birth time (nanoseconds, 0 where the file system
// keeps none) tells a folder apart from a new one that reused its inode number; a record written
// without it compares device and inode only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::persistence {

struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::uint64_t> birth_time;

  friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

EntryIdentity entry_identity_of(const platform::FileIdentity& identity);
std::string serialize_entry_identity(const EntryIdentity& identity);
bool entry_identity_matches(const EntryIdentity& recorded, const platform::FileIdentity& current);

// The identity of the entry at `path` (not following a link there) as its JSON text, or the
// platform's message.
base::MessageResult<std::string> entry_identity_text_of_path(const std::filesystem::path& path);

}  // namespace corvane::persistence
