// Replays of a configure_subagents request. The request id is the id of its journal entry and
// its fingerprint is recorded in the entry's payload, so a request that arrives again is
// answered from the journal instead of being applied twice, and another request under the same
// id is refused.
//
// Errors are code texts. Thread-safety: any thread; each read takes the connection lock for its
// one query and changes nothing.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/journal_reads.hpp"
#include "corvane/persistence/records/subagent_config_journal.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view application_request_conflict_text =
    "application_request_conflict";
inline constexpr std::string_view application_request_rolled_back_text =
    "application_request_rolled_back";

struct SubagentMutationRow {
  std::string state;
  persistence::SubagentConfigJournal journal;
};

// The recorded result of an earlier request.
struct SubagentRequestOutcome {
  std::string request_id;
  // Of every subagent change (`before`, else `after`) and every observed subagent.
  std::set<std::string> subagent_ids;
  // Of every installation change (`before`, else `after`).
  std::set<std::string> agent_ids;
  // Durable, but its clean-up has not finished.
  bool cleanup_pending = false;
  // "completed" for a committed or completed request, else as stored.
  persistence::MutationState state = persistence::MutationState::completed;

  friend bool operator==(const SubagentRequestOutcome&, const SubagentRequestOutcome&) = default;
};

// The journal entry of `request_id`; none when there is no entry with that id. An entry of
// another kind is "application_request_conflict", an unreadable payload
// "subagent_state_invalid", a failed lock or query "subagent_storage_failed".
base::MessageResult<std::optional<SubagentMutationRow>> load_subagent_mutation(
    const persistence::StateStore& store, std::string_view request_id);

// None for a new request; the request id when the same request already took effect.
// "application_request_conflict" for another fingerprint, "application_request_rolled_back"
// for a request that was undone, "application_recovery_required" while it is unfinished.
base::MessageResult<std::optional<std::string>> check_subagent_request_replay(
    const persistence::StateStore& store, std::string_view request_id,
    std::string_view fingerprint);

// None when no entry has the id; otherwise what the earlier request did.
base::MessageResult<std::optional<SubagentRequestOutcome>> completed_subagent_request_result(
    const persistence::StateStore& store, std::string_view request_id);

}  // namespace corvane::lifecycle
