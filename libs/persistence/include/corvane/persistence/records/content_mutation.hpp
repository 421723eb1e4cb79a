// ContentMutation: the payload of "sync_skill" and "restore_skill" mutations, one center's move
// to another artifact; also a member of a source conflict preservation and the content change of
// an agent conflict resolution. snake_case keys; the nested center and source check keep their
// camelCase keys; unknown keys skipped everywhere.
//
// - ContentMutation: "center", "new_artifact_hash", "reason", "entries" and "git_executable"
//   (null for none) need a value in both forms; "artifact_published" (true),
//   "previous_version_ref" (none), "versions" (empty), "source_check" (none) and
//   "candidate_item_id" (none) take their defaults when absent, also at the end of the array form.
// - EntryTransition: "agent_id", "entry_path", "old_target", "new_target", "controlled"
//   required; "replacement" none when absent, also at the end of the array form.
//
// Every field is always written, none as null. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/persistence/records/content_source_snapshot.hpp"
#include "corvane/persistence/records/content_version.hpp"
#include "corvane/persistence/records/entry_backup.hpp"

namespace corvane::persistence {

// The stored reasons of a content change and of a recorded version.
inline constexpr std::string_view k_reason_center_changes = "center_changes";
inline constexpr std::string_view k_reason_conflict_resolution = "conflict_resolution";
inline constexpr std::string_view k_reason_version_restore = "version_restore";
inline constexpr std::string_view k_reason_agent_conflict = "agent_conflict";
inline constexpr std::string_view k_reason_baseline = "baseline";

struct EntryTransition {
  std::string agent_id;
  std::filesystem::path entry_path;
  std::filesystem::path old_target;
  std::filesystem::path new_target;
  // Only entries that follow the center are switched, finished and undone.
  bool controlled = false;
  std::optional<Replacement> replacement;

  friend bool operator==(const EntryTransition&, const EntryTransition&) = default;
};

struct ContentMutation {
  // The center as it was when the change was planned; `artifact_hash` is the one replaced.
  CenterSnapshot center;
  std::string new_artifact_hash;
  std::string reason;
  // True when rolling back releases the new artifact, which this change published itself.
  bool artifact_published = true;
  // Ordered by agent id; an entry's position numbers its replacement.
  std::vector<EntryTransition> entries;
  // None: the change records no version and moves no version reference.
  std::optional<std::filesystem::path> git_executable;
  std::optional<std::string> previous_version_ref;
  // In recording order; the last is the version the reference moves to.
  std::vector<PreparedContentVersion> versions;
  // None: the center's stored source check is deleted at commit.
  std::optional<ContentSourceSnapshot> source_check;
  std::optional<std::string> candidate_item_id;

  friend bool operator==(const ContentMutation&, const ContentMutation&) = default;
};

json::Status read_json(json::Reader& reader, EntryTransition& out);
json::Status write_json(std::string& out, const EntryTransition& transition);
json::Status read_json(json::Reader& reader, ContentMutation& out);
json::Status write_json(std::string& out, const ContentMutation& mutation);

json::Result<std::optional<ContentMutation>> deserialize_optional_content_mutation(
    json::Reader& reader);

}  // namespace corvane::persistence
