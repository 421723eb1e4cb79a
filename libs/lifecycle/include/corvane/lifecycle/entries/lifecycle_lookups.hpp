// The reads the managed skill lifecycle makes before it plans or commits a change, and the two
// comparison rules by which it decides that what the user confirmed has gone stale.
//
// Each lookup is one statement on the connection its caller holds (inside the caller's
// transaction when there is one) and writes nothing. A single-row lookup answers none when
// there is no row, which is not a failure; every failure (a failing statement, a column of the
// wrong storage class, text that is not UTF-8, a negative count) is the database error.
// Counts and flags always have a row. The comparisons cannot fail.
//
// Thread-safety: the caller holds the connection; the comparisons are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/row_readers.hpp"

namespace corvane::lifecycle {

// The id of the Skill that holds a name key.
persistence::DbResult<std::optional<std::string>> query_skill_name_owner(
    persistence::Connection& connection, std::string_view name_key);
// How many centers hold an artifact hash (0 when none).
persistence::DbResult<std::uint64_t> query_artifact_center_count(
    persistence::Connection& connection, std::string_view artifact_hash);
// The content hash of a candidate item while the item and its source are both present.
persistence::DbResult<std::optional<std::string>> query_candidate_content_hash(
    persistence::Connection& connection, std::string_view item_id);

struct ManagedSkillCenter {
  std::string id;
  std::string name;
  std::string artifact_hash;
  friend bool operator==(const ManagedSkillCenter&, const ManagedSkillCenter&) = default;
};
persistence::DbResult<std::optional<ManagedSkillCenter>> query_managed_skill_center(
    persistence::Connection& connection, std::string_view center_id);

struct CenterOriginSource {
  std::string source_id;
  std::string item_id;
  friend bool operator==(const CenterOriginSource&, const CenterOriginSource&) = default;
};
// The first origin row SQLite returns (the statement has no ordering).
persistence::DbResult<std::optional<CenterOriginSource>> query_center_origin_source(
    persistence::Connection& connection, std::string_view center_id);

persistence::DbResult<std::uint64_t> query_version_count(persistence::Connection& connection,
                                                         std::string_view center_id);
persistence::DbResult<std::optional<std::string>> query_version_artifact(
    persistence::Connection& connection, std::string_view version_id, std::string_view center_id);
persistence::DbResult<bool> query_version_exists(persistence::Connection& connection,
                                                 std::string_view center_id,
                                                 std::string_view artifact_hash);
// Whether the Skill has any version at all.
persistence::DbResult<bool> query_content_baseline(persistence::Connection& connection,
                                                   std::string_view center_id);

struct ConflictSourceItem {
  std::string revision;
  std::string locator;
  std::string metadata_json;
  std::string relative_path;
  // The item and its source are both still present in discovery.
  bool present = false;
  friend bool operator==(const ConflictSourceItem&, const ConflictSourceItem&) = default;
};
// A row also for an item whose source is gone from discovery (then `present` is false).
persistence::DbResult<std::optional<ConflictSourceItem>> query_conflict_source_item(
    persistence::Connection& connection, std::string_view item_id);

persistence::DbResult<std::optional<std::string>> query_original_record(
    persistence::Connection& connection, std::string_view original_id);

struct ManagedEntryLookup {
  std::string center_id;
  std::string entry_path;
  std::string expected_target_path;
  std::optional<std::string> entry_identity_json;
  friend bool operator==(const ManagedEntryLookup&, const ManagedEntryLookup&) = default;
};
// What the store believes occupies an agent's entry name.
persistence::DbResult<std::optional<ManagedEntryLookup>> query_managed_entry(
    persistence::Connection& connection, std::string_view agent_id, std::string_view entry_name);

// The managed entries of a Skill in agent id order.
persistence::DbResult<std::vector<persistence::ManagedEntryPathsRow>> query_center_entries(
    persistence::Connection& connection, std::string_view center_id);

// --- comparisons ----------------------------------------------------------------------------

// Equal texts, or equal components: only "/" separates, repeated and trailing separators and
// "." components after the first make no component, ".." stays, names compare byte for byte.
bool paths_eq(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_components_eq(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Same length and paths_eq at every position; the order matters.
bool path_lists_eq(const std::vector<std::filesystem::path>& a,
                   const std::vector<std::filesystem::path>& b);

// Same length, and at every position equal `revision`, `subagent_id`, `name` and `agent_ids`
// (same ids in the same order). For the subagent references of a removal impact.
template <typename Reference>
bool entry_record_lists_eq(const std::vector<Reference>& a, const std::vector<Reference>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    const Reference& left = a[index];
    const Reference& right = b[index];
    if (left.revision != right.revision || left.subagent_id != right.subagent_id ||
        left.name != right.name || left.agent_ids != right.agent_ids) {
      return false;
    }
  }
  return true;
}

}  // namespace corvane::lifecycle
