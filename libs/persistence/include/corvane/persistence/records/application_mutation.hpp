// ApplicationMutation: the payload of the single-application journal rows ("enable_skill",
// "disable_skill", "repair_skill"), which the system no longer writes but still recovers.
// snake_case keys; "entry_identity" may be absent, null, or left off the end of the array
// form; unknown keys skipped. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

struct ApplicationMutation {
  std::string center_id;
  std::string agent_id;
  std::string entry_name;
  std::filesystem::path entry_path;
  std::filesystem::path target_path;
  std::string artifact_hash;
  bool remove_entry = false;
  std::optional<EntryIdentity> entry_identity;

  friend bool operator==(const ApplicationMutation&, const ApplicationMutation&) = default;
};

json::Status read_json(json::Reader& reader, ApplicationMutation& out);
json::Status write_json(std::string& out, const ApplicationMutation& mutation);

}  // namespace corvane::persistence
