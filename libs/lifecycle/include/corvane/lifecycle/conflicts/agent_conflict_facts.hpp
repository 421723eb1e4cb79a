// Agent conflicts, the read side: an agent already has a folder of its own where a library skill
// would get its managed entry. These are the facts a preview shows and a resolution re-checks,
// the preview token that ties a resolution to what the user reviewed, the discovered item that
// stands for the agent's folder, the replay of a resolution by request id, the scope that keeps
// other changes away from an unfinished resolution, and whether a finished one left files.
//
// The operations that read the database hold the connection lock only for their own statement;
// none takes mutation.lock. Failures are texts: the codes below and in lifecycle_codes.hpp, the
// database's text, or "database lock is poisoned". Thread-safety: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/lifecycle/originals/original_restore.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/agent_conflict_mutation.hpp"
#include "corvane/persistence/records/agent_entry_plan.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"

namespace corvane::lifecycle::conflicts {

using originals::k_application_committed_cleanup_pending;
using originals::k_application_request_conflict;
using originals::k_application_request_rolled_back;
using originals::k_skill_not_found;

inline constexpr std::string_view k_center_content_missing = "center_content_missing";
inline constexpr std::string_view k_center_content_modified = "center_content_modified";
// The only way a conflict is resolved: the library skill takes the folder's place.
inline constexpr std::string_view k_choice_use_center = "use_center";

// What a conflict is, as the preview saw it and the resolution checks again.
struct AgentConflictFacts {
  persistence::CenterSnapshot center;
  persistence::AgentEntryPlan entry;
  // The content hash of the center's stored artifact as read back.
  std::string center_hash;
  // The content hash of the agent's folder read as a skill named after the center.
  std::string entry_hash;
  // The compact JSON of the folder's identity.
  std::string entry_identity;
  std::optional<std::string> candidate_item_id;
  // The revision of the candidate's source.
  std::optional<std::string> candidate_revision;

  friend bool operator==(const AgentConflictFacts&, const AgentConflictFacts&) = default;
};

struct AgentConflictPreview {
  AgentConflictFacts facts;
  bool content_differs = false;
  // 64 lowercase hexadecimal digits.
  std::string token;

  friend bool operator==(const AgentConflictPreview&, const AgentConflictPreview&) = default;
};

// The SHA-256 of the compact object "center", "entry", "center_hash", "entry_hash",
// "entry_identity", "candidate_item_id", "candidate_revision", "choice" ("use_center").
// Fails only when a path is not UTF-8.
base::MessageResult<std::string> agent_conflict_preview_token(const AgentConflictFacts& facts);

// The fingerprint a resolution request carries and its journal row keeps: the SHA-256 of the
// compact request "centerId", "agentId", "candidateItemId" (or null), "choice", "previewToken",
// "requestId". The store never recomputes it; a replay must carry a byte-equal one.
std::string agent_conflict_request_fingerprint(std::string_view center_id,
                                               std::string_view agent_id,
                                               const std::optional<std::string>& candidate_item_id,
                                               std::string_view preview_token,
                                               std::string_view request_id);

// Gathers the facts of the conflict between the center and the agent's folder at the plan's
// entry path, finds the candidate when none is named, and issues the token. A place that is not
// an unowned directory, a center already applied to the agent, or a named candidate that no
// longer stands for the folder is "agent_conflict_stale"; no center is "skill_not_found"; no
// stored content is "center_content_missing".
base::MessageResult<AgentConflictPreview> preview_agent_conflict(
    const persistence::StateStore& store, const std::string& center_id,
    const persistence::AgentEntryPlan& entry, const std::optional<std::string>& candidate_item_id);

// The present 'user' item of the plan's agent whose folder is the entry, smallest id first.
base::MessageResult<std::optional<std::string>> find_agent_conflict_candidate(
    const persistence::StateStore& store, const persistence::AgentEntryPlan& entry);

// The candidate's source revision while the item is still the agent's own folder at the entry;
// none otherwise. Unreadable metadata, a root that cannot be made absolute or an entry path
// without a last name is "agent_conflict_stale".
base::MessageResult<std::optional<std::string>> load_conflict_candidate_source(
    const persistence::StateStore& store, std::string_view item_id,
    const persistence::AgentEntryPlan& entry);

// Inside the caller's transaction: every present 'user' item of the plan's agent whose folder is
// the entry stops being present. Called once the agent's own folder there has become the library
// skill's managed entry, which no scan of the agent's folder lists any more. An item whose source
// metadata cannot be read is left as it is; a failing statement is the database's text.
base::MessageResult<void> retire_agent_folder_items(persistence::Connection& connection,
                                                    const persistence::AgentEntryPlan& entry);

// Replay: none for an unused id, the request id for a completed resolution with this
// fingerprint, else "application_request_conflict", "application_request_rolled_back" or
// "application_recovery_required".
base::MessageResult<std::optional<std::string>> load_agent_conflict_mutation(
    const persistence::StateStore& store, std::string_view request_id,
    std::string_view fingerprint);

// The payload as stored, read strictly (nothing may follow the value).
base::MessageResult<persistence::AgentConflictMutation> read_agent_conflict_mutation(
    std::string_view payload);
base::MessageResult<std::string> serialize_agent_conflict_mutation(
    const persistence::AgentConflictMutation& mutation);

persistence::MutationScope agent_conflict_scope(const persistence::AgentConflictMutation& mutation);
base::MessageResult<persistence::MutationScope> agent_conflict_scope_of_payload(
    std::string_view payload);

// Whether a completed resolution still left a working object beside the entry (or its content
// change still has cleanup pending); a failed test answers true.
base::MessageResult<bool> agent_conflict_residue_exists(std::string_view payload);

// The staged identity of the replacement, else of the creation: the managed entry the commit
// records. "application_recovery_required" when none was journaled.
base::MessageResult<persistence::EntryIdentity> created_entry_identity(
    const persistence::AgentConflictMutation& mutation);

}  // namespace corvane::lifecycle::conflicts
