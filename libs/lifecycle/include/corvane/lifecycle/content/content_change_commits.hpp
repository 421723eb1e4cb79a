// The commit transactions of a library Skill's content changes: a sync or version restore (one
// ContentMutation), the preservation of several Skills' content before a source overwrites it
// (a SourceConflictPreservationMutation with one member per Skill), the rewrite of one member of
// a journaled preservation, and the identities of re-linked entries recorded afterwards.
//
// Each is one BEGIN IMMEDIATE transaction under the connection lock. Every statement that carries
// the value a change was planned against (the old artifact hash, the journal state and kind, the
// entry's expected target) must change exactly the rows the change expects, or the operation
// fails with its stale text and nothing of it remains. Failures are texts.
//
// Thread-safety: any thread; the store serializes on its connection lock. Callers hold
// mutation.lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/content_mutation.hpp"
#include "corvane/persistence/records/source_conflict_preservation.hpp"

namespace corvane::lifecycle {

inline constexpr const char* k_stale_candidate =
    "stale_candidate: selected content changed during conflict resolution";
inline constexpr const char* k_center_changed_while_publishing =
    "center changed while publishing Skill content";
inline constexpr const char* k_source_conflict_stale = "source_conflict_stale";

// "sync_skill" or "restore_skill", still "prepared".
base::MessageResult<void> commit_content_change(const persistence::StateStore& store,
                                                const persistence::ContentMutation& mutation,
                                                const std::string& mutation_id);

base::MessageResult<void> commit_source_conflict(
    const persistence::SourceConflictPreservationMutation& payload,
    const persistence::StateStore& store, const std::string& mutation_id);

// Replaces the first member of the journaled preservation whose center id is the new member's,
// while the row is in `expected_state` ("prepared" or "committed").
base::MessageResult<void> commit_source_conflict_member(const persistence::StateStore& store,
                                                        const std::string& mutation_id,
                                                        const std::string& expected_state,
                                                        const persistence::ContentMutation& member);

// The identity of the entry at `entries[index]` (or of `transition`) as re-linked by a committed
// change: it must still be on disk, and the entry's row must expect the transition's new target.
base::MessageResult<void> record_entry_identity_transaction(
    const persistence::StateStore& store, const std::string& center_id,
    const std::vector<persistence::EntryTransition>& entries, std::size_t index,
    const persistence::EntryIdentity& identity);
base::MessageResult<void> record_restored_entry_identity(
    const persistence::StateStore& store, const std::string& center_id,
    const persistence::EntryTransition& transition, const persistence::EntryIdentity& identity);

// --- the steps, inside the caller's transaction ---------------------------------------------

base::MessageResult<void> commit_center_content(const persistence::StateStore& store,
                                                persistence::Connection& connection,
                                                const persistence::ContentMutation& mutation);
base::MessageResult<void> check_candidate_unchanged(persistence::Connection& connection,
                                                    const persistence::ContentMutation& mutation);
// Makes the mutation's candidate the center's only origin (after re-checking it); the other
// origins' items are undecided again. Nothing without a candidate.
base::MessageResult<void> adopt_candidate_origin(persistence::Connection& connection,
                                                 const persistence::ContentMutation& mutation);
base::MessageResult<void> record_transition_identities(
    persistence::Connection& connection, const persistence::ContentMutation& mutation);
base::MessageResult<void> record_entry_identity(persistence::Connection& connection,
                                                const std::string& center_id,
                                                const persistence::EntryTransition& transition,
                                                const persistence::EntryIdentity& expected);
base::MessageResult<void> record_preserved_source_check(persistence::Connection& connection,
                                                        const persistence::ContentMutation& member);

}  // namespace corvane::lifecycle
