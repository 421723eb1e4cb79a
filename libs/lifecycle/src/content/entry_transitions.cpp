/*
 * Moves the entries that expose a center's content from the old artifact to the new one, and back
 * again. Planning captures the rows and decides which entries are controlled; applying stages and
 * completes their replacements before the commit. Afterwards completing drives the entries
 * forward, whereas undoing returns them to the old content. All steps share the entries vector of
 * the mutation, whose order must not change because positions identify staging places, and
 * progress is journaled so a later run can tell what is already on disk.
 */
#include "corvane/lifecycle/content/entry_transitions.hpp"

#include <system_error>
#include <tuple>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/content/content_change_commits.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::content {
namespace {

namespace fs = std::filesystem;

using EntryRow =
    std::tuple<std::string, fs::path, fs::path, std::optional<std::string>>;  // agent, entry,
                                                                              // expected, identity

// The entry is still the library's: its row expects the old content, it is a link to that
// content (or a plain copy of it), and it is the object whose identity was recorded. Any error
// on the way means the entry cannot be vouched for.
bool entry_is_controlled(const EntryRow& row, const fs::path& old_target) {
  const auto& [agent_id, entry, expected, identity] = row;
  if (!paths_eq(expected, old_target)) return false;
  auto links = persistence::entry_links_to(entry, old_target);
  if (!links) return false;
  // Not a link to the old content, so it may still be a plain copy; a differing tree or a failed
  // comparison means it is not controlled.
  if (!*links) {
    auto equal = persistence::trees_equal(entry, old_target);
    if (!equal || !*equal) return false;
  }
  auto keeps = persistence::recorded_identity_matches(entry, identity);
  // Both the lookup and its answer must be positive; a failed lookup counts as no match.
  return keeps && *keeps;
}

base::MessageResult<void> stage_with_journal(persistence::Replacement& replacement,
                                             const persistence::ContentMutation& mutation,
                                             const TransitionJournalStep& journal) {
  // The replacement has to be an element of the same mutation. Staging changes it in place, and
  // that is how the journal call sees the new state although it receives the mutation as const.
  auto staged = stage_replacement(replacement);
  // The journal learns about whatever the staging left on disk before its failure is told.
  auto journaled = journal(mutation);
  // If both calls fail, the journal error is the one returned.
  if (!journaled) return journaled;
  return staged;
}

// Puts a missing committed entry back as a link to the new content and records it.
base::MessageResult<void> recreate_entry(const persistence::StateStore& store,
                                         const persistence::ContentMutation& mutation,
                                         const persistence::EntryTransition& transition) {
  std::error_code error;
  if (transition.entry_path.has_parent_path()) {
    // Parent folders that already exist are no error here.
    fs::create_directories(transition.entry_path.parent_path(), error);
    if (error) return persistence::fail(error.message());
  }
  CORVANE_TRY(persistence::create_entry_link(transition.new_target, transition.entry_path));
  // Read back after creation, since the new link is a different object from the entry whose
  // identity was recorded before.
  const persistence::EntryIdentity identity =
      CORVANE_TRY(read_entry_identity(transition.entry_path));
  return record_restored_entry_identity(store, mutation.center.id, transition, identity);
}

}  // namespace

base::MessageResult<persistence::ContentMutation> plan_entry_transitions(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    std::string_view new_artifact_hash, std::string_view reason,
    const std::optional<std::filesystem::path>& git_executable, bool artifact_published,
    const std::optional<persistence::ContentSourceSnapshot>& source_check) {
  const fs::path old_target =
      persistence::artifact_path(store.content_root(), center.artifact_hash);
  std::error_code error;
  // A path that cannot be examined also yields false and is reported as missing content, so no
  // plan is made without an old artifact to return to.
  if (!fs::is_directory(old_target, error)) return persistence::fail(k_current_artifact_missing);
  const fs::path new_target = persistence::artifact_path(store.content_root(), new_artifact_hash);

  // The rows and the disk tests of the controlled rule are read under one connection lock, so
  // no row changes between the two.
  auto entries = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c)
          -> base::MessageResult<std::vector<persistence::EntryTransition>> {
        // The sort by agent gives the entries a defined order, which the stored mutation then
        // keeps.
        const auto rows = CORVANE_TRY(persistence::statement_result(c.query_all(
            "SELECT agent_id, entry_path, expected_target_path, entry_identity_json FROM "
            "managed_entries WHERE center_id = ?1 ORDER BY agent_id",
            persistence::read_columns_at<std::string, fs::path, fs::path,
                                         std::optional<std::string>>(0, 1, 2, 3),
            center.id)));
        std::vector<persistence::EntryTransition> transitions;
        transitions.reserve(rows.size());
        for (const EntryRow& row : rows) {
          // Uncontrolled rows are kept with the flag false rather than dropped: the outcome and
          // the mutation scope still have to name their agents. Replacements stay empty until the
          // mutation is prepared.
          transitions.push_back(persistence::EntryTransition{
              std::get<0>(row), std::get<1>(row), old_target, new_target,
              entry_is_controlled(row, old_target), std::nullopt});
        }
        return transitions;
      });
  if (!entries) return std::unexpected(std::move(entries).error());

  // Versions and the previous ref are not set here; they are filled in when the versions are
  // recorded.
  persistence::ContentMutation mutation;
  mutation.center = center;
  mutation.new_artifact_hash = std::string(new_artifact_hash);
  mutation.reason = std::string(reason);
  mutation.artifact_published = artifact_published;
  mutation.entries = std::move(*entries);
  mutation.git_executable = git_executable;
  mutation.source_check = source_check;
  return mutation;
}

base::MessageResult<void> apply_entry_transitions(const persistence::StateStore&, std::string_view,
                                                  persistence::ContentMutation& mutation,
                                                  const TransitionJournalStep& journal) {
  // All entries are staged before the first one is completed. If the second of three fails to
  // stage, none has been completed yet and undoing has less to reverse.
  for (persistence::EntryTransition& transition : mutation.entries) {
    if (!transition.controlled) continue;
    // A controlled entry gets its replacement during preparation, so its absence means the
    // mutation was never prepared properly.
    if (!transition.replacement) return persistence::fail(k_application_recovery_required);
    CORVANE_TRY(stage_with_journal(*transition.replacement, mutation, journal));
  }
  for (const persistence::EntryTransition& transition : mutation.entries) {
    if (!transition.controlled) continue;
    if (!transition.replacement) return persistence::fail(k_application_recovery_required);
    CORVANE_TRY(complete_replacement(*transition.replacement));
  }
  return {};
}

// Takes one entry to the new content from whatever point its replacement had reached, then records
// the identity of the object now standing there.
base::MessageResult<void> advance_entry_transition(const persistence::StateStore& store,
                                                   std::string_view,
                                                   persistence::ContentMutation& mutation,
                                                   std::size_t index,
                                                   const TransitionJournalStep& journal) {
  if (index >= mutation.entries.size()) return persistence::fail(k_application_recovery_required);
  persistence::EntryTransition& transition = mutation.entries[index];
  if (!transition.replacement) return persistence::fail(k_application_recovery_required);
  // An entry already staged in an earlier run is not staged again.
  if (!transition.replacement->staged) {
    CORVANE_TRY(stage_with_journal(*transition.replacement, mutation, journal));
  }
  const persistence::Replacement& replacement = *transition.replacement;
  CORVANE_TRY(recover_replacement(replacement));
  // Checked again because the identity is read from staged just below, and dereferencing an empty
  // optional would be undefined.
  if (!replacement.staged) return persistence::fail(k_application_recovery_required);
  return record_restored_entry_identity(store, mutation.center.id, transition, *replacement.staged);
}

// Runs for a committed mutation, so each controlled entry must end at the new content; going back
// is no longer an option. Entries with a replacement resume it, and those without one are judged
// by what is found at their path.
base::MessageResult<void> complete_entry_transitions(const persistence::StateStore& store,
                                                     std::string_view operation_id,
                                                     persistence::ContentMutation& mutation,
                                                     const TransitionJournalStep& journal) {
  for (std::size_t index = 0; index < mutation.entries.size(); ++index) {
    persistence::EntryTransition& transition = mutation.entries[index];
    if (!transition.controlled) continue;
    if (transition.replacement) {
      CORVANE_TRY(advance_entry_transition(store, operation_id, mutation, index, journal));
      continue;
    }
    // Already a link to the new content, so nothing is left to do for this entry.
    if (CORVANE_TRY(persistence::entry_links_to(transition.entry_path, transition.new_target)))
      continue;
    // A tree equal to either content, or a link to the old one, still counts as the library's
    // entry and may be replaced. The tests stop at the first match, and a failed test ends the
    // whole run.
    const bool ours =
        CORVANE_TRY(persistence::trees_equal(transition.entry_path, transition.new_target)) ||
        CORVANE_TRY(persistence::trees_equal(transition.entry_path, transition.old_target)) ||
        CORVANE_TRY(persistence::entry_links_to(transition.entry_path, transition.old_target));
    if (ours) {
      // The assignment goes through a reference into the mutation, so the journal call that
      // follows stores it. That has to happen before the entry is advanced, or an interruption
      // would leave staged files the row knows nothing about.
      transition.replacement = CORVANE_TRY(
          new_entry_replacement(transition.entry_path, transition.new_target, operation_id, index));
      CORVANE_TRY(journal(mutation));
      CORVANE_TRY(advance_entry_transition(store, operation_id, mutation, index, journal));
      continue;
    }
    // Something foreign occupies the path. It is reported and left in place; only an absent entry
    // is created anew.
    if (persistence::entry_path_present(transition.entry_path))
      return persistence::fail(k_committed_entry_occupied);
    CORVANE_TRY(recreate_entry(store, mutation, transition));
  }
  return {};
}

base::MessageResult<void> undo_entry_transitions(const persistence::StateStore& store,
                                                 std::string_view operation_id,
                                                 const persistence::ContentMutation& mutation,
                                                 bool remove_parking) {
  // Walks backwards, last entry first. The test compares before decrementing, so three entries
  // give 2, 1, 0 and an empty list gives no pass at all, without the unsigned index wrapping
  // inside the loop.
  for (std::size_t index = mutation.entries.size(); index-- > 0;) {
    const persistence::EntryTransition& transition = mutation.entries[index];
    if (transition.replacement) {
      CORVANE_TRY(undo_replacement(*transition.replacement));
      continue;
    }
    // With no replacement recorded, the parking place is derived from the operation id and the
    // entry's position, which is why the order of entries must match the one used when parking.
    const fs::path parked =
        persistence::entry_staging_path(store.content_root(), operation_id, index);
    // Nothing parked means there is no old entry to bring back, so the path is left as it is.
    if (!persistence::entry_path_present(parked)) continue;
    auto is_new_link = persistence::entry_links_to(transition.entry_path, transition.new_target);
    auto is_new_copy = persistence::trees_equal(transition.entry_path, transition.new_target);
    // Only a link to the new content or an exact copy of it is removed. A failed test counts as no
    // match, and the next check then stops the undo if something is still there.
    if ((is_new_link && *is_new_link) || (is_new_copy && *is_new_copy)) {
      CORVANE_TRY(persistence::remove_entry_path(transition.entry_path));
    }
    if (persistence::entry_path_present(transition.entry_path))
      return persistence::fail(k_application_recovery_required);
    // The path is known to be free by now, so the parked entry does not land on top of another
    // one.
    CORVANE_TRY(rename_entry_path(parked, transition.entry_path));
  }
  // Reached only when every entry was restored; an earlier failure returns with the parked entries
  // still in staging.
  if (remove_parking) {
    if (auto failure = persistence::remove_entry_staging(store.content_root(), operation_id)) {
      return persistence::fail(std::move(*failure));
    }
  }
  return {};
}

// Counterpart of persist_content_mutation for a row that is already committed, used while recovery
// moves the entries forward.
base::MessageResult<void> journal_committed_content_mutation(
    const persistence::StateStore& store, std::string_view operation_id,
    const persistence::ContentMutation& mutation) {
  auto payload = persistence::encode_stored_record(mutation);
  if (!payload) return persistence::fail(payload.error().to_string());
  return persistence::update_committed_payload(store, operation_id, *payload);
}

base::MessageResult<void> discard_transition_anchors(const persistence::ContentMutation& mutation) {
  for (const persistence::EntryTransition& transition : mutation.entries) {
    if (!transition.replacement) continue;
    CORVANE_TRY(discard_replacement_anchor(*transition.replacement));
  }
  return {};
}

base::MessageResult<bool> content_mutation_cleanup_pending(std::string_view payload) {
  auto mutation = persistence::decode_stored_record<persistence::ContentMutation>(payload);
  if (!mutation) return persistence::fail(mutation.error().to_string());
  for (const persistence::EntryTransition& transition : mutation->entries) {
    if (!transition.replacement) continue;
    const persistence::Replacement& replacement = *transition.replacement;
    // The old staging place takes precedence and the anchor is looked at only when there is none.
    const std::optional<fs::path>& left =
        replacement.old_staging ? replacement.old_staging : replacement.anchor;
    // A place that cannot be looked at is no proof that the parked entry is gone.
    if (left && CORVANE_TRY(entry_exists(*left))) return true;
  }
  return false;
}

// Collects what the mutation touches. Uncontrolled entries are included, and the sets absorb
// repeated agents or paths.
persistence::MutationScope content_mutation_scope(const persistence::ContentMutation& mutation) {
  persistence::MutationScope scope;
  scope.center_ids.insert(mutation.center.id);
  if (mutation.center.origin_item_id) scope.item_ids.insert(*mutation.center.origin_item_id);
  // Uses the key derived from the name rather than the name as written.
  scope.skill_name_keys.insert(content_contracts::name_key(mutation.center.name));
  for (const persistence::EntryTransition& transition : mutation.entries) {
    scope.agent_ids.insert(transition.agent_id);
    scope.paths.insert(transition.entry_path);
  }
  return scope;
}

base::MessageResult<persistence::MutationScope> pending_content_mutation_scope(
    std::string_view payload) {
  auto mutation = persistence::decode_stored_record<persistence::ContentMutation>(payload);
  if (!mutation) return persistence::fail(mutation.error().to_string());
  return content_mutation_scope(*mutation);
}

base::MessageResult<persistence::MutationScope> pending_mutation_scope(
    std::string_view kind, std::string_view payload, const RemovalScopeReader& removal_scope) {
  // Removals have a payload of their own and need the reader passed in; without it the scope
  // cannot be known and the call fails instead of returning an empty one. Every other kind is
  // decoded as a content mutation.
  if (kind == persistence::mutation_kind_remove_skill) {
    if (!removal_scope) return persistence::fail(k_application_recovery_required);
    return removal_scope(payload);
  }
  return pending_content_mutation_scope(payload);
}

}  // namespace corvane::lifecycle::content
