// EntryBackup and Replacement: an agent entry moved aside under a backup name, and an entry
// exchanged for a new link through a staging name, each with the identities a step tests before
// it touches a path. snake_case keys, unknown keys skipped; every field is written, absent ones
// as null. A Replacement's last three fields may be missing at the end of its array form, so it
// reads from four to seven elements. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

struct EntryBackup {
  std::filesystem::path entry;
  std::filesystem::path backup;
  EntryIdentity original;

  friend bool operator==(const EntryBackup&, const EntryBackup&) = default;
};

struct Replacement {
  std::filesystem::path entry;
  std::filesystem::path target;
  std::filesystem::path staging;
  EntryIdentity original;
  // Null until the new link exists at `staging`.
  std::optional<EntryIdentity> staged;
  std::optional<std::filesystem::path> anchor;
  // Where the replaced object is parked during the swap.
  std::optional<std::filesystem::path> old_staging;

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

json::Status read_json(json::Reader& reader, EntryBackup& out);
json::Status write_json(std::string& out, const EntryBackup& backup);
json::Status read_json(json::Reader& reader, Replacement& out);
json::Status write_json(std::string& out, const Replacement& replacement);

}  // namespace corvane::persistence
