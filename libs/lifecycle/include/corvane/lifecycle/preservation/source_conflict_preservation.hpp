// Keeping the edits made inside a library skill's stored content before its source replaces them.
// The edited folder still sits under the hash of the content it was published as; preserving it
// stages and publishes the content under its true hash, moves every library skill that shares
// the folder to it together (each with a "center_changes" version when a Git program is given),
// switches their agents' managed entries, and discards the edited folder once nothing references
// its old hash. The whole change is one journaled "preserve_source_conflict" mutation run under
// mutation.lock; an interruption is finished or undone by recovery from the journal alone.
//
// Failures are texts ("source_conflict_stale" when anything the preview saw has changed, "busy",
// "application_recovery_required", or the text of the failing step), except for agents whose
// extensions are inactive, which come back as their list. Runs on the caller's blocking worker; the
// connection lock is never held while files move or Git runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/content/content_change_outcome.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/content_mutation.hpp"
#include "corvane/persistence/records/content_source_snapshot.hpp"
#include "corvane/persistence/records/source_conflict_preservation.hpp"

namespace corvane::lifecycle::preservation {

// What a lock still held elsewhere gives once the lock wait is over.
inline constexpr std::string_view k_busy = "busy";

// A library skill that shares the edited folder, as the conflict preview listed it.
struct PreservationMember {
  std::string center_id;
  std::string name;
  // The entry paths of the skill's managed entries, sorted ascending.
  std::vector<std::filesystem::path> entry_paths;

  friend bool operator==(const PreservationMember&, const PreservationMember&) = default;
};

// What the caller saw in the conflict preview; every field is checked again against the store
// under mutation.lock before anything is written.
struct SourceConflictPreservationRequest {
  // The requested skill's stored source check as the preview saw it.
  persistence::ContentSourceSnapshot expected_check;
  // Stored for the requested skill once its edits are preserved; it must name the preserved
  // content as its checked artifact.
  persistence::ContentSourceSnapshot new_check;
  std::string center_id;
  // The hash the edited folder is stored under.
  std::string expected_artifact_hash;
  // The content hash of the edited content.
  std::string changed_artifact_hash;
  std::string source_revision;
  std::string source_content_hash;
  // Every skill that shares the edited folder.
  std::vector<PreservationMember> members;
  // None: no version is recorded and no version reference moves.
  std::optional<std::filesystem::path> git_executable;
};

struct SourceConflictPreservationOutcome {
  std::string operation_id;
  // In member order (center id ascending).
  std::vector<std::string> center_ids;
  // True when a Git program was given, so each member got a recorded version.
  bool versions_recorded = false;

  friend bool operator==(const SourceConflictPreservationOutcome&,
                         const SourceConflictPreservationOutcome&) = default;
};

// Agents using a member skill whose agent extensions are inactive, sorted; nothing was changed.
struct PreservationBlocked {
  std::vector<std::string> agent_ids;
  friend bool operator==(const PreservationBlocked&, const PreservationBlocked&) = default;
};

using PreservationResult = std::variant<SourceConflictPreservationOutcome, PreservationBlocked>;

// What the preservation asks of the rest of the store: the scope of every unfinished journal
// entry of the other kinds, and an observer told after each step that leaves a journaled state
// behind (the points an interruption can hit; tests stop the process there).
struct PreservationContext {
  persistence::EntryScopeBuilder pending_scope;
  std::function<void(std::string_view step)> step_reached;
};

base::MessageResult<PreservationResult> store_preserve_source_conflict(
    const persistence::StateStore& store, const SourceConflictPreservationRequest& request,
    const PreservationContext& context);

// After the commit: finishes the replacements, moves the version references, discards the
// edited folder when unreferenced and marks the row "completed".
base::MessageResult<void> complete_source_conflict_preservation(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::SourceConflictPreservationMutation& payload);

// Before the commit: puts every member's entries back on the saved folder and removes what this
// preservation staged or published. The caller marks the row "rolled_back".
base::MessageResult<void> roll_back_source_conflict_preservation(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::SourceConflictPreservationMutation& payload,
    const persistence::StagedArtifact& staged);

// Rewrite one member of the journaled payload while the row is "prepared" or "committed".
base::MessageResult<void> journal_prepared_preservation_member(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::ContentMutation& member);
base::MessageResult<void> journal_committed_preservation_member(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::ContentMutation& member);

// Inside the commit transaction: stores the member's source check (bound to the preserved
// content) or deletes the skill's stored check when the member carries none.
base::MessageResult<void> commit_preservation_source_check(
    persistence::Connection& connection, const persistence::ContentMutation& member);

// The union of the members' coordinator scopes, or the payload reader's text.
base::MessageResult<persistence::MutationScope> preservation_scope(std::string_view payload);
// Whether any member still has a parked old entry or a replacement anchor on disk.
base::MessageResult<bool> preservation_has_parked_entries(std::string_view payload);

// The staged-artifact record of a member's new content, as content changes rebuild it.
using content::staged_artifact_of;

}  // namespace corvane::lifecycle::preservation
