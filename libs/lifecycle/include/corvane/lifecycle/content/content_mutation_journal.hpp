// The journal steps of a content change of one library Skill ("sync_skill", "restore_skill"):
// prepare (the row goes in as "prepared" with every controlled entry's replacement planned),
// record the versions in the ledger, persist, publish and apply, commit (rows and "committed"
// in one transaction), finish or settle, and abandon. The starters compose them; recovery
// resumes them from the row.
//
// Every step runs under mutation.lock held by the caller. Database work is one short
// BEGIN IMMEDIATE transaction per step; Git and the disk run without the connection lock.
// Failures are texts.
#pragma once

#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::lifecycle::content {

// Re-checks the center against the plan, plans a replacement for every controlled entry
// (stored into `mutation`) and inserts the row as "prepared" of `kind`, re-checking the
// candidate in the same transaction. "application_state_stale" when the center moved on.
base::MessageResult<void> prepare_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   persistence::ContentMutation& mutation,
                                                   std::string_view kind);

// Commits the versions to the ledger (a baseline of the old content first when it has none,
// except for "center_changes") and keeps them and the ref value in the payload. Nothing without
// a Git program.
base::MessageResult<void> record_content_mutation_versions(const persistence::StateStore& store,
                                                           std::string_view operation_id,
                                                           persistence::ContentMutation& mutation);

// Rewrites the payload while the row is "prepared".
base::MessageResult<void> persist_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   const persistence::ContentMutation& mutation);

// Publishes the staged artifact, records the versions, applies the entry transitions.
base::MessageResult<void> publish_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   persistence::ContentMutation& mutation,
                                                   const persistence::StagedArtifact& staged);

// The center content commit and "committed", together.
base::MessageResult<void> commit_content_mutation(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const persistence::ContentMutation& mutation);

// Deletes the parked old entries, the change's entry staging folder, and moves the version ref.
base::MessageResult<void> settle_content_mutation(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const persistence::ContentMutation& mutation);

// Settles, marks the row "completed", then discards the anchors (their failure is left for
// recovery and not reported).
base::MessageResult<void> finish_content_mutation(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const persistence::ContentMutation& mutation);

// Undoes the entry transitions and, when the change published the artifact itself, releases
// it. Leaves the row's state to the caller.
base::MessageResult<void> abandon_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   const persistence::ContentMutation& mutation,
                                                   const persistence::StagedArtifact& staged);

}  // namespace corvane::lifecycle::content
