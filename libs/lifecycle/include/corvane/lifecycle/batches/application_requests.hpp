// The journaled requests of applying skills to agents, as the batch apply and the Skill action
// service see them: the checkpoint a batch runs its caller's checks through, the batch apply
// itself as a callable, a request answered again by its id, and a journaled batch read back.
//
// Failures are texts. Thread-safety: any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"
#include "corvane/persistence/records/stored_enums.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_set_skill_applications = "set_skill_applications";

// The caller's check that the state it planned from still holds. The batch apply calls it under
// mutation.lock twice: after the overlap check, before the batch is verified and journaled (an
// error ends the batch before anything is journaled), and again just before the commit (an
// error rolls the batch back).
using BatchCheckpoint = std::function<base::MessageResult<void>()>;
BatchCheckpoint no_op_checkpoint();

// The lifecycle's batch apply: the request id when the batch completed (now or earlier).
using BatchApply = std::function<base::MessageResult<std::string>(const ApplicationBatch&,
                                                                  const BatchCheckpoint&)>;

// A request already journaled: its id when it completed, none when it was never journaled;
// "application_request_conflict" for another kind or fingerprint,
// "application_request_rolled_back", or "application_recovery_required" while unfinished.
base::MessageResult<std::optional<std::string>> check_application_request_replay(
    const persistence::StateStore& store, const std::string& request_id,
    const std::string& fingerprint, const std::string& kind);

// A journaled batch as read back by its id.
struct ApplicationMutationState {
  persistence::MutationState state = persistence::MutationState::prepared;
  persistence::BatchMutation batch;
};

// The "set_skill_applications" row of `mutation_id`; none when there is no such row, and
// "application_state_invalid" for a state or payload that does not read or a batch without
// targets.
base::MessageResult<std::optional<ApplicationMutationState>> load_application_mutation(
    const persistence::StateStore& store, const std::string& mutation_id);

// What the Skill action service answers about a batch: the center of its first target and the
// agent of every target, in order.
struct ApplicationMutationSummary {
  std::string id;
  std::string center_id;
  std::vector<std::string> agent_ids;
  persistence::MutationState state = persistence::MutationState::prepared;
  friend bool operator==(const ApplicationMutationSummary&,
                         const ApplicationMutationSummary&) = default;
};
ApplicationMutationSummary summarize_application_mutation(const std::string& mutation_id,
                                                          const ApplicationMutationState& loaded);

}  // namespace corvane::lifecycle
