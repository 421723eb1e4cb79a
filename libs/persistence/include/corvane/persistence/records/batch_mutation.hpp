// BatchMutation: the payload of a "set_skill_applications" mutation, the whole plan of one
// application batch. snake_case keys "fingerprint", "targets" and "missing_directories", all
// required. A BatchTarget has "center", "entry" and "plan" required and five optional members
// ("adoption", "replacement", "backup", "created_identity", "creation") that read as none when
// absent, also when the array form ends before them, so three to eight elements are read; all
// eight are always written, none as null. Unknown keys skipped.
//
// `missing_directories` is kept exactly as the planner gave it: the rollback removes the folders
// in stored order, so the planner lists children before their parents. Pure functions; any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/application_plan.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "corvane/persistence/records/entry_creation.hpp"
#include "corvane/persistence/records/entry_identity.hpp"
#include "corvane/persistence/records/same_content_adoption.hpp"

namespace corvane::persistence {

struct BatchTarget {
  CenterSnapshot center;
  AgentEntryPlan entry;
  ApplicationPlan plan;
  // Exactly for AdoptSameContent: what was found at the entry.
  std::optional<SameContentAdoption> adoption;
  // RetargetManaged and AdoptSameContent: how the entry is swapped for a link.
  std::optional<Replacement> replacement;
  // Disable with remove_entry: where the entry is moved aside.
  std::optional<EntryBackup> backup;
  // Enable and RepairMissing: the link the batch made at the entry path, once it exists.
  std::optional<EntryIdentity> created_identity;
  std::optional<EntryCreation> creation;

  friend bool operator==(const BatchTarget& a, const BatchTarget& b);
};

struct BatchMutation {
  // Compared byte for byte when the same request id comes again.
  std::string fingerprint;
  // In planning order; a target's position names its staging and backup paths.
  std::vector<BatchTarget> targets;
  std::vector<std::filesystem::path> missing_directories;

  friend bool operator==(const BatchMutation&, const BatchMutation&) = default;
};

json::Status read_json(json::Reader& reader, BatchTarget& out);
json::Status write_json(std::string& out, const BatchTarget& target);
json::Status read_json(json::Reader& reader, BatchMutation& out);
json::Status write_json(std::string& out, const BatchMutation& mutation);

}  // namespace corvane::persistence
