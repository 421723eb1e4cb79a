// The stored form of an entry's identity as a field of other records ("entry_identity" of an
// application mutation, "staged" of an entry creation, "storage_identity" of a saved original):
// snake_case keys "device", "inode" and "birth_time", unknown keys skipped. The birth time may
// be left out (in the array form too), so identities recorded with device and inode only still
// read. Written exactly as serialize_entry_identity writes the `entry_identity_json` column.
#pragma once

#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"

namespace corvane::persistence {

json::Status read_json(json::Reader& reader, EntryIdentity& out);
json::Status write_json(std::string& out, const EntryIdentity& identity);

json::Result<std::optional<EntryIdentity>> deserialize_optional_entry_identity(
    json::Reader& reader);

}  // namespace corvane::persistence
