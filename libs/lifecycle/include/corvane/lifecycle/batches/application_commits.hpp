// The commit transactions of applying Skills to agents, resolving a conflict with an agent's own
// folder and putting back a saved agent original: each writes its rows and moves its journal row
// from "prepared" to "committed" in one BEGIN IMMEDIATE transaction, after the lifecycle has done
// the file work. Also the recorded identity of an entry that the recovery of a committed batch
// had to re-create.
//
// A commit names the journal row it finishes by id, kind and the state "prepared", and fails
// unless exactly that row moved: a commit for work that recovery has rolled back meanwhile, or
// that was never journaled, must not leave rows describing file changes that are not there.
// Any failure rolls the whole transaction back; failures are texts.
//
// Thread-safety: any thread; the store serializes on its connection lock. Callers hold
// mutation.lock.
#pragma once

#include <optional>
#include <string>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/content/content_change_commits.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/agent_conflict_mutation.hpp"
#include "corvane/persistence/records/agent_original_restore_journal.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"
#include "corvane/persistence/records/original_content.hpp"

namespace corvane::lifecycle {

base::MessageResult<void> commit_application_mutation(const persistence::BatchMutation& batch,
                                                      const persistence::StateStore& store,
                                                      const std::string& mutation_id);

base::MessageResult<void> commit_agent_conflict_resolution(
    const persistence::AgentConflictMutation& mutation, const persistence::StateStore& store,
    const std::string& mutation_id);

// The journal row of a restore has the request id as its id.
base::MessageResult<void> commit_original_restore(const persistence::Restore& restore,
                                                  const persistence::StateStore& store);

// Replaces the recorded identity of one re-created entry of a committed batch, in its
// managed_entries row (matched by the identity recorded so far, NULL for none) and in the
// journal payload; "application_recovery_required" unless both rows still match.
base::MessageResult<void> update_entry_identity_and_payload(
    const persistence::StateStore& store, const persistence::BatchTarget& target,
    const std::optional<std::string>& new_identity_json,
    const std::optional<std::string>& old_identity_json, const std::string& mutation_id,
    const std::string& new_payload);

// A saved agent original's row, inside the caller's transaction.
base::MessageResult<void> insert_original_content(persistence::Connection& connection,
                                                  const persistence::OriginalContent& original);

// The staged identity of the conflict's replacement, else of its creation.
base::MessageResult<persistence::EntryIdentity> resolved_entry_identity(
    const persistence::AgentConflictMutation& mutation);

}  // namespace corvane::lifecycle
