// RemovalMutation: the journal payload of a "remove_skill" row. It holds the removal preview the
// user confirmed, one RemovalEntry per managed entry of the skill (in agent id order), whether
// the artifact leaves the store with the skill and where it is moved aside meanwhile, and the
// decision the skill's source item gets back. Everything the commit, a roll-back and recovery
// need is in it, so none of them looks anything up again.
//
// Compact JSON, snake_case keys in declaration order, absent optionals written as null (the
// nested preview keeps its camelCase keys); unknown keys skipped. The array form reads from
// three to five values for a RemovalMutation and three or four for a RemovalEntry; missing
// trailing optionals are none. A path that is not valid UTF-8 cannot be written. Pure functions;
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/lifecycle/subagents/removal_impact.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/entry_backup.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::lifecycle {

struct RemovalEntry {
  std::filesystem::path entry_path;
  // The artifact folder the entry was recorded as linking to.
  std::filesystem::path expected_target;
  // Still the library's own when the removal was planned; only such an entry is touched.
  bool controlled = false;
  // Present exactly when controlled: where the entry waits until the removal is final.
  std::optional<persistence::EntryBackup> backup;

  friend bool operator==(const RemovalEntry&, const RemovalEntry&) = default;
};

struct RemovalMutation {
  ContentRemovalImpact impact;
  std::vector<RemovalEntry> entries;
  // True when no other skill has the same artifact hash, so the artifact goes too.
  bool artifact_staged = false;
  // Present exactly when artifact_staged: content/sha256/<hash> to content/.removals/<id>.
  std::optional<persistence::EntryBackup> artifact_backup;
  std::optional<persistence::UnmanagedDecision> restore_source_decision;

  friend bool operator==(const RemovalMutation&, const RemovalMutation&) = default;
};

json::Status read_json(json::Reader& reader, RemovalEntry& out);
json::Status write_json(std::string& out, const RemovalEntry& entry);
json::Status read_json(json::Reader& reader, RemovalMutation& out);
json::Status write_json(std::string& out, const RemovalMutation& mutation);

// What an unfinished removal keeps other changes away from: the center, its origin item, the
// name key of its name, the agents applied to it and every entry path.
persistence::MutationScope removal_mutation_scope(const RemovalMutation& mutation);

}  // namespace corvane::lifecycle
