// Resolving an agent conflict with the library skill: the agent's own folder is moved aside to
// ".corvane-<request id>-0-disabled", the center is linked into its place as a managed entry
// (staged at ".corvane-<request id>-0-created", its identity journaled, then published), the
// folder's content is kept as a saved agent original, and the center is recorded as applied to
// the agent. One "resolve_agent_conflict" journal row under mutation.lock carries it.
//
// Nothing that the preview saw is trusted: every fact is checked again before the row is
// written and again before the commit. The agent's folder is never deleted before the commit,
// and only after its content was saved and verified. Before the commit a failure rolls the disk
// back; after it the change only goes forward, and a failed cleanup answers
// "application_committed_cleanup_pending" for recovery to finish.
//
// Failures are texts. Runs on the caller's blocking worker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/agent_conflict_mutation.hpp"

namespace corvane::lifecycle::conflicts {

// The resolution the store receives: the previewed facts and the request.
struct AgentConflictResolution {
  persistence::CenterSnapshot center;
  persistence::AgentEntryPlan entry;
  std::string center_hash;
  std::string entry_hash;
  std::string entry_identity;
  // A UUID: the journal row's id, the working names' operation id and the saved original's id.
  std::string request_id;
  // Never empty; kept as given and compared byte for byte on a replay.
  std::string fingerprint;
  std::optional<std::string> candidate_item_id;
  std::optional<std::string> candidate_revision;
};

struct AgentConflictCompleted {
  std::string request_id;
  friend bool operator==(const AgentConflictCompleted&, const AgentConflictCompleted&) = default;
};
// The agents that use the center and whose agent extension is inactive, sorted.
struct AgentConflictBlocked {
  std::vector<std::string> agent_ids;
  friend bool operator==(const AgentConflictBlocked&, const AgentConflictBlocked&) = default;
};
using AgentConflictOutcome = std::variant<AgentConflictCompleted, AgentConflictBlocked>;

// The points after which the resolution has journaled or changed something durable.
enum class AgentConflictStep {
  journaled,
  original_folder_recorded,
  original_stored,
  creation_staged,
  moved_aside,
  published,
  committed,
};

struct AgentConflictContext {
  // The scope of every other kind's unfinished journal row, for the overlap guard.
  persistence::EntryScopeBuilder pending_scope;
  // Told after each step; lets a test stop the process at an exact point. Empty normally.
  std::function<void(AgentConflictStep)> after_step;
};

// What the check read: the record to journal and the agent's folder as it was read.
struct CheckedAgentConflict {
  persistence::AgentConflictMutation mutation;
  persistence::ContentBundle folder;
};

base::MessageResult<AgentConflictOutcome> store_resolve_agent_conflict(
    const persistence::StateStore& store, const AgentConflictContext& context,
    const AgentConflictResolution& resolution);

base::MessageResult<CheckedAgentConflict> check_agent_conflict_request(
    const persistence::StateStore& store, const AgentConflictResolution& resolution);
// Plans the backup and the creation with the request id as operation id and index 0.
base::MessageResult<void> plan_agent_conflict_entry(persistence::AgentConflictMutation& mutation,
                                                    std::string_view request_id);
base::MessageResult<void> apply_agent_conflict_on_disk(
    const persistence::StateStore& store, const AgentConflictContext& context,
    std::string_view request_id, persistence::AgentConflictMutation& mutation,
    const std::optional<persistence::ContentBundle>& folder);
base::MessageResult<void> check_agent_conflict_before_commit(
    const persistence::StateStore& store, const persistence::AgentConflictMutation& mutation);
// For a committed row: removes the staging and the agent's old folder and completes the row.
base::MessageResult<void> finish_agent_conflict(const persistence::StateStore& store,
                                                std::string_view request_id,
                                                const persistence::AgentConflictMutation& mutation);
// For a prepared row: puts the agent's folder back and discards the saved copy. The caller
// marks the row "rolled_back".
base::MessageResult<void> roll_back_agent_conflict(
    const persistence::StateStore& store, std::string_view request_id,
    const persistence::AgentConflictMutation& mutation);

}  // namespace corvane::lifecycle::conflicts
