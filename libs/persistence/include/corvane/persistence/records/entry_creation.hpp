// EntryCreation: one planned creation of a managed entry, journaled by the lifecycle.
// snake_case keys "entry", "target", "staging" (paths), "staged" (optional identity) and
// "allow_occupied_before_publication" (false when absent, also when the array form ends before
// it); unknown keys skipped. Paths are not checked here: the lifecycle checks them against the
// disk before every step. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

struct EntryCreation {
  std::filesystem::path entry;
  std::filesystem::path target;
  std::filesystem::path staging;
  std::optional<EntryIdentity> staged;
  bool allow_occupied_before_publication = false;

  // The position of a key among the fields, or none for a key the record does not have.
  static std::optional<std::size_t> field_id(std::string_view key);

  friend bool operator==(const EntryCreation&, const EntryCreation&) = default;
};

json::Status read_json(json::Reader& reader, EntryCreation& out);
json::Status write_json(std::string& out, const EntryCreation& creation);

json::Result<std::optional<EntryCreation>> deserialize_optional_entry_creation(
    json::Reader& reader);

}  // namespace corvane::persistence
