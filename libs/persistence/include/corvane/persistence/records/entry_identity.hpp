// The recorded identity of an agent entry, stored as compact JSON text:
// {"device":…,"inode":…,"birth_time":…}. The birth time (nanoseconds, 0 where the file system
// keeps none) tells a folder apart from a new one that reused its inode number; a record written
// without it compares device and inode only.
//
// As a field of other records ("entry_identity" of an application mutation, "staged" of an entry
// creation, "storage_identity" of a saved original): snake_case keys "device", "inode" and
// "birth_time", unknown keys skipped. The birth time may be left out (in the array form too), so
// identities recorded with device and inode only still read. Written exactly as
// serialize_entry_identity writes the `entry_identity_json` column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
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

json::Status read_json(json::Reader& reader, EntryIdentity& out);
json::Status write_json(std::string& out, const EntryIdentity& identity);

json::Result<std::optional<EntryIdentity>> deserialize_optional_entry_identity(
    json::Reader& reader);

}  // namespace corvane::persistence
