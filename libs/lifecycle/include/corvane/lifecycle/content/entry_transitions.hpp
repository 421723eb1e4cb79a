// Carrying a library Skill's agent entries from its old content folder to its new one.
//
// Planning turns every managed entry row of the center into an EntryTransition and decides
// whether the entry on disk is still the one the library made (controlled): only controlled
// entries are ever switched, and each switch is a Replacement whose staging and parking names
// carry the transition's position in the list. The passes below move the entries forward (a
// prepared change, or a committed one during recovery) or back (rollback), and rewrite the
// journal through the caller's step whenever a step records something the journal must know.
// Every pass stops at its first failure; what it finished stays done and the journal holds what
// is needed to resume.
//
// No pass takes a lock of its own: callers hold mutation.lock; the connection lock is held only
// for the planning query and for short transactions, never while an entry is moved.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/content_mutation.hpp"

namespace corvane::lifecycle::content {

inline constexpr const char* k_current_artifact_missing = "current center Artifact is missing";
inline constexpr const char* k_committed_entry_occupied =
    "committed Skill entry is occupied by an unknown target";

// Rewrites the journal payload that holds the mutation (the content row itself, or the record
// it is a member of) with the mutation as it is now.
using TransitionJournalStep =
    std::function<base::MessageResult<void>(const persistence::ContentMutation&)>;

// A new mutation from the center's managed entry rows, in agent id order. The center's current
// content folder must exist; the new one need not yet.
base::MessageResult<persistence::ContentMutation> plan_entry_transitions(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    std::string_view new_artifact_hash, std::string_view reason,
    const std::optional<std::filesystem::path>& git_executable, bool artifact_published,
    const std::optional<persistence::ContentSourceSnapshot>& source_check);

// The forward pass of a prepared change: stages every controlled replacement (journaling each
// staged identity), then swaps them in.
base::MessageResult<void> apply_entry_transitions(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  persistence::ContentMutation& mutation,
                                                  const TransitionJournalStep& journal);

// Brings one committed transition to its new target and records the entry's identity.
base::MessageResult<void> advance_entry_transition(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   persistence::ContentMutation& mutation,
                                                   std::size_t index,
                                                   const TransitionJournalStep& journal);

// Recovery of a committed change: every controlled entry to its new target, planning a
// replacement where none was planned and re-creating an entry the agent deleted.
base::MessageResult<void> complete_entry_transitions(const persistence::StateStore& store,
                                                     std::string_view operation_id,
                                                     persistence::ContentMutation& mutation,
                                                     const TransitionJournalStep& journal);

// Rollback of a prepared change, last transition first; with `remove_parking`, also removes
// content/.entries/<operation id>.
base::MessageResult<void> undo_entry_transitions(const persistence::StateStore& store,
                                                 std::string_view operation_id,
                                                 const persistence::ContentMutation& mutation,
                                                 bool remove_parking);

// The journal step of a committed "sync_skill" or "restore_skill" row.
base::MessageResult<void> journal_committed_content_mutation(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::ContentMutation& mutation);

// Deletes every replacement's anchor that is still the staged link; the first failure stops.
base::MessageResult<void> discard_transition_anchors(const persistence::ContentMutation& mutation);

// Whether a completed change still has a parked old entry (or anchor) on disk.
base::MessageResult<bool> content_mutation_cleanup_pending(std::string_view payload);

persistence::MutationScope content_mutation_scope(const persistence::ContentMutation& mutation);
base::MessageResult<persistence::MutationScope> pending_content_mutation_scope(
    std::string_view payload);

// The scope of a pending "remove_skill" payload, supplied by the removal flow.
using RemovalScopeReader =
    std::function<base::MessageResult<persistence::MutationScope>(std::string_view payload)>;

// "remove_skill" is read by `removal_scope` (no reader: the payload cannot be scoped here);
// every other kind is read as a ContentMutation.
base::MessageResult<persistence::MutationScope> pending_mutation_scope(
    std::string_view kind, std::string_view payload, const RemovalScopeReader& removal_scope = {});

}  // namespace corvane::lifecycle::content
