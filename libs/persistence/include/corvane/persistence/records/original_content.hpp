// OriginalContent: a saved agent original, the agent's own folder kept when a conflict with a
// library skill was settled. Stored as the `record_json` of `agent_original_contents` and inside
// the conflict and restore journal payloads. snake_case keys; "storage_identity" is null until
// the folder has been moved into the store; unknown keys skipped. The reader checks only the
// form: the id, the hash and the paths are checked by the code that locates the folder.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/entry_identity.hpp"

namespace corvane::persistence {

struct OriginalContent {
  std::string id;
  std::string center_id;
  std::string name;
  AgentEntryPlan entry;
  std::string content_hash;
  std::optional<EntryIdentity> storage_identity;

  friend bool operator==(const OriginalContent&, const OriginalContent&) = default;
};

json::Status read_json(json::Reader& reader, OriginalContent& out);
json::Status write_json(std::string& out, const OriginalContent& original);

json::Result<std::optional<OriginalContent>> deserialize_optional_original_content(
    json::Reader& reader);

}  // namespace corvane::persistence
