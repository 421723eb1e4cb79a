// AgentConflictMutation: the payload of a "resolve_agent_conflict" mutation (record name
// "Mutation"), fifteen snake_case keys; the nested records keep their own keys; unknown keys
// skipped. "center", "entry", "new_hash", "expected_entry_hash", "expected_entry_identity" and
// "fingerprint" are required. The other nine may be absent in the object form; in the array form
// only "expected_center_hash" and "original_content" take their default (none) when the array
// ends before them, the others need an element (null for none). All fifteen are always written.
//
// `fingerprint` is kept as the text the resolution request carried; a replay with the same id
// must carry a byte-equal one. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/content_mutation.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "corvane/persistence/records/entry_creation.hpp"
#include "corvane/persistence/records/original_content.hpp"

namespace corvane::persistence {

struct AgentConflictMutation {
  // The library skill as the preview showed it.
  CenterSnapshot center;
  // `entry_path` is the agent's conflicting folder.
  AgentEntryPlan entry;
  std::string new_hash;
  // The hash of the skill's stored content at preview time; none: compare with the center's.
  std::optional<std::string> expected_center_hash;
  std::string expected_entry_hash;
  // The compact JSON text of the folder's EntryIdentity, compared as text.
  std::string expected_entry_identity;
  std::string fingerprint;
  std::optional<std::string> candidate_item_id;
  std::optional<std::string> candidate_revision;
  // The skill takes the agent's content (a form no request of this system produces).
  std::optional<ContentMutation> content;
  // An exchange through a staging name, instead of `backup` and `creation`.
  std::optional<Replacement> replacement;
  std::optional<EntryBackup> backup;
  std::optional<EntryCreation> creation;
  // The agent's folder is moved here and stays the agent's own.
  std::optional<std::filesystem::path> rename_path;
  std::optional<OriginalContent> original_content;

  friend bool operator==(const AgentConflictMutation&, const AgentConflictMutation&) = default;
};

json::Status read_json(json::Reader& reader, AgentConflictMutation& out);
json::Status write_json(std::string& out, const AgentConflictMutation& mutation);

}  // namespace corvane::persistence
