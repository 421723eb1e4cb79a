// AgentOriginalRestoreRequest: the accepted request to put a saved original back into the
// agent's entry, or to export it ("export_to"), journaled as the "request" of a restore.
// snake_case keys; the two export fields may be absent (also at the end of a short array
// form); the identities are held as the compact JSON text of an entry identity and compared
// as text; unknown keys skipped. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::persistence {

struct AgentOriginalRestoreRequest {
  std::optional<std::filesystem::path> export_to;
  std::optional<std::string> export_parent_identity;
  std::string original_id;
  CenterSnapshot center;
  AgentEntryPlan entry;
  std::string expected_entry_identity;
  std::string request_id;
  std::string fingerprint;

  friend bool operator==(const AgentOriginalRestoreRequest&,
                         const AgentOriginalRestoreRequest&) = default;
};

json::Status read_json(json::Reader& reader, AgentOriginalRestoreRequest& out);
json::Status write_json(std::string& out, const AgentOriginalRestoreRequest& request);

}  // namespace corvane::persistence
