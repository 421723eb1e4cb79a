// Restore: the payload of a "restore_agent_original" mutation, the accepted request, the saved
// original, the staging folder with its identity and the two planned moves. snake_case keys,
// unknown keys skipped; the optional fields are written as null, and the array form needs all
// six elements. Each move is written here before it is made, so recovery can tell from the
// recorded identities what was done. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_original_restore_request.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "corvane/persistence/records/original_content.hpp"

namespace corvane::persistence {

struct Restore {
  AgentOriginalRestoreRequest request;
  OriginalContent original;
  std::filesystem::path staging_root;
  std::optional<EntryIdentity> staging_identity;
  // The managed entry moved aside; set exactly for a restore into the agent's entry.
  std::optional<EntryBackup> managed_backup;
  // The staged copy moved into the destination: `entry` the copy, `backup` the destination.
  std::optional<EntryBackup> publication;

  friend bool operator==(const Restore&, const Restore&) = default;
};

json::Status read_json(json::Reader& reader, Restore& out);
// Fails only on a path that is not valid UTF-8.
json::Status write_json(std::string& out, const Restore& restore);

}  // namespace corvane::persistence
