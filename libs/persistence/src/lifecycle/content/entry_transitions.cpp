/*
 * Moves the entries of a content change from the old artifact to the new one, or back again.
 * Planning reads the rows and tests on disk which entries are still controlled; applying stages
 * and then switches them; completing carries a committed change forward after an interruption, and
 * undoing returns a prepared one to the old content. The replacement inside each transition holds
 * the progress on disk, and the journal callback saves the whole mutation so that a later run can
 * resume. Applying and completing pass over uncontrolled entries.
 */
#include "corvane/persistence/lifecycle/content/entry_transitions.hpp"

#include <system_error>
#include <tuple>
#include <vector>

#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/lifecycle/content_change_commits.hpp"
#include "corvane/persistence/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/lifecycle/entry_primitives.hpp"
#include "corvane/persistence/lifecycle/lifecycle_codes.hpp"
#include "corvane/persistence/lifecycle/lifecycle_lookups.hpp"
#include "corvane/persistence/lifecycle/lifecycle_transaction.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "failure.hpp"

namespace corvane::persistence::content {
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
  auto links = entry_links_to(entry, old_target);
  if (!links) return false;
  if (!*links) {
    auto equal = trees_equal(entry, old_target);
    if (!equal || !*equal) return false;
  }
  auto keeps = recorded_identity_matches(entry, identity);
  return keeps && *keeps;
}

// The replacement must be part of the given mutation, because saving the mutation is what records
// the staging result. If staging and journaling both fail, the journal's error is the one
// returned.
MessageResult<void> stage_with_journal(Replacement& replacement, const ContentMutation& mutation,
                                       const TransitionJournalStep& journal) {
  auto staged = stage_replacement(replacement);
  // The journal learns about whatever the staging left on disk before its failure is told.
  auto journaled = journal(mutation);
  if (!journaled) return journaled;
  return staged;
}

// Puts a missing committed entry back as a link to the new content and records it.
MessageResult<void> recreate_entry(const StateStore& store, const ContentMutation& mutation,
                                   const EntryTransition& transition) {
  std::error_code error;
  if (transition.entry_path.has_parent_path()) {
    // The folder above the entry may have disappeared along with it. Folders that already exist
    // are no error.
    fs::create_directories(transition.entry_path.parent_path(), error);
    if (error) return fail(error.message());
  }
  CORVANE_TRY(create_entry_link(transition.new_target, transition.entry_path));
  // The fresh link is a different object from the one on record. Its identity has to be stored, or
  // the next controlled test would compare the entry with the object that is gone.
  const EntryIdentity identity = CORVANE_TRY(read_entry_identity(transition.entry_path));
  return record_restored_entry_identity(store, mutation.center.id, transition, identity);
}

}  // namespace

// Only reads the database and the disk. Replacements stay empty here and are added when the
// mutation is prepared.
MessageResult<ContentMutation> plan_entry_transitions(
    const StateStore& store, const CenterSnapshot& center, std::string_view new_artifact_hash,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
    bool artifact_published, const std::optional<ContentSourceSnapshot>& source_check) {
  const fs::path old_target = artifact_path(store.content_root(), center.artifact_hash);
  std::error_code error;
  // The controlled test compares entries with the old content, so that content must be on disk. An
  // error while looking it up also counts as missing.
  if (!fs::is_directory(old_target, error)) return fail(k_current_artifact_missing);
  const fs::path new_target = artifact_path(store.content_root(), new_artifact_hash);

  // The rows and the disk tests of the controlled rule are read under one connection lock, so
  // no row changes between the two.
  auto entries = with_connection<LifecycleFamily>(
      store.database(), [&](Connection& c) -> MessageResult<std::vector<EntryTransition>> {
        // The sorted rows give each entry the list position that later steps use for its
        // replacement and staging path.
        const auto rows = CORVANE_TRY(statement_result(c.query_all(
            "SELECT agent_id, entry_path, expected_target_path, entry_identity_json FROM "
            "managed_entries WHERE center_id = ?1 ORDER BY agent_id",
            read_columns_at<std::string, fs::path, fs::path, std::optional<std::string>>(0, 1, 2,
                                                                                         3),
            center.id)));
        std::vector<EntryTransition> transitions;
        transitions.reserve(rows.size());
        for (const EntryRow& row : rows) {
          // Uncontrolled entries stay in the list with the flag off. They are not switched, yet
          // their agents and paths still count in the scope and in the reported outcome.
          transitions.push_back(EntryTransition{std::get<0>(row), std::get<1>(row), old_target,
                                                new_target, entry_is_controlled(row, old_target),
                                                std::nullopt});
        }
        return transitions;
      });
  if (!entries) return std::unexpected(std::move(entries).error());

  ContentMutation mutation;
  mutation.center = center;
  mutation.new_artifact_hash = std::string(new_artifact_hash);
  mutation.reason = std::string(reason);
  mutation.artifact_published = artifact_published;
  mutation.entries = std::move(*entries);
  mutation.git_executable = git_executable;
  mutation.source_check = source_check;
  return mutation;
}

MessageResult<void> apply_entry_transitions(const StateStore&, std::string_view,
                                            ContentMutation& mutation,
                                            const TransitionJournalStep& journal) {
  // All controlled entries are staged before the first one is switched, so a staging failure on
  // the third of three entries stops the work while none has been completed.
  for (EntryTransition& transition : mutation.entries) {
    if (!transition.controlled) continue;
    // Preparing gives each controlled entry a replacement, so an absent one means the mutation did
    // not come through that step.
    if (!transition.replacement) return fail(k_application_recovery_required);
    CORVANE_TRY(stage_with_journal(*transition.replacement, mutation, journal));
  }
  for (const EntryTransition& transition : mutation.entries) {
    if (!transition.controlled) continue;
    if (!transition.replacement) return fail(k_application_recovery_required);
    CORVANE_TRY(complete_replacement(*transition.replacement));
  }
  return {};
}

// Takes one entry to its new content and stores its identity. It needs a valid index and a planned
// replacement, and answers recovery-required without them.
MessageResult<void> advance_entry_transition(const StateStore& store, std::string_view,
                                             ContentMutation& mutation, std::size_t index,
                                             const TransitionJournalStep& journal) {
  if (index >= mutation.entries.size()) return fail(k_application_recovery_required);
  EntryTransition& transition = mutation.entries[index];
  if (!transition.replacement) return fail(k_application_recovery_required);
  // A replacement staged by an earlier run keeps its journaled identity; staging it again would
  // produce another object.
  if (!transition.replacement->staged) {
    CORVANE_TRY(stage_with_journal(*transition.replacement, mutation, journal));
  }
  const Replacement& replacement = *transition.replacement;
  CORVANE_TRY(recover_replacement(replacement));
  // The staged identity is read in the next step, so it must be known to be present.
  if (!replacement.staged) return fail(k_application_recovery_required);
  // The staged object is now the entry, so its identity becomes the recorded one.
  return record_restored_entry_identity(store, mutation.center.id, transition, *replacement.staged);
}

// Used once the change is committed, when the entries must follow the database. An entry with a
// replacement is resumed. One without is left alone if it already links to the new content,
// replaced if it is recognisably ours, recreated if absent, and refused if something else lies
// there.
MessageResult<void> complete_entry_transitions(const StateStore& store,
                                               std::string_view operation_id,
                                               ContentMutation& mutation,
                                               const TransitionJournalStep& journal) {
  for (std::size_t index = 0; index < mutation.entries.size(); ++index) {
    EntryTransition& transition = mutation.entries[index];
    if (!transition.controlled) continue;
    if (transition.replacement) {
      CORVANE_TRY(advance_entry_transition(store, operation_id, mutation, index, journal));
      continue;
    }
    if (CORVANE_TRY(entry_links_to(transition.entry_path, transition.new_target))) continue;
    // Ours means a plain copy of the new content, a plain copy of the old content or a link to the
    // old content. The tests stop at the first match, and an error in a test that runs ends the
    // whole step.
    const bool ours = CORVANE_TRY(trees_equal(transition.entry_path, transition.new_target)) ||
                      CORVANE_TRY(trees_equal(transition.entry_path, transition.old_target)) ||
                      CORVANE_TRY(entry_links_to(transition.entry_path, transition.old_target));
    if (ours) {
      transition.replacement = CORVANE_TRY(
          new_entry_replacement(transition.entry_path, transition.new_target, operation_id, index));
      // The new replacement is saved before the disk work starts, so a further interruption finds
      // it in the row and resumes it.
      CORVANE_TRY(journal(mutation));
      CORVANE_TRY(advance_entry_transition(store, operation_id, mutation, index, journal));
      continue;
    }
    // Whatever lies here matches neither the old nor the new content, so it is left untouched and
    // reported.
    if (entry_path_present(transition.entry_path)) return fail(k_committed_entry_occupied);
    CORVANE_TRY(recreate_entry(store, mutation, transition));
  }
  return {};
}

MessageResult<void> undo_entry_transitions(const StateStore& store, std::string_view operation_id,
                                           const ContentMutation& mutation, bool remove_parking) {
  // Entries are undone in reverse order. The index is tested before it is lowered, so three
  // entries are visited as 2, 1, 0 and an empty list is skipped without the unsigned value
  // wrapping round inside the body.
  for (std::size_t index = mutation.entries.size(); index-- > 0;) {
    const EntryTransition& transition = mutation.entries[index];
    if (transition.replacement) {
      CORVANE_TRY(undo_replacement(*transition.replacement));
      continue;
    }
    // An entry without a replacement can be undone only if its old object is parked in the staging
    // folder under its position. With nothing parked it is left as it is.
    const fs::path parked = entry_staging_path(store.content_root(), operation_id, index);
    if (!entry_path_present(parked)) continue;
    auto is_new_link = entry_links_to(transition.entry_path, transition.new_target);
    auto is_new_copy = trees_equal(transition.entry_path, transition.new_target);
    // Only a link to the new content or a copy of it is removed. A failed test counts as no match,
    // and then the entry stays and the next check stops the undo.
    if ((is_new_link && *is_new_link) || (is_new_copy && *is_new_copy)) {
      CORVANE_TRY(remove_entry_path(transition.entry_path));
    }
    if (entry_path_present(transition.entry_path)) return fail(k_application_recovery_required);
    CORVANE_TRY(rename_entry_path(parked, transition.entry_path));
  }
  // The staging folder may go only after the loop, since until then it can hold the parked old
  // entries.
  if (remove_parking) {
    if (auto failure = remove_entry_staging(store.content_root(), operation_id)) {
      return fail(std::move(*failure));
    }
  }
  return {};
}

// Saves progress of a row that is already committed, as opposed to persist_content_mutation, which
// serves the time before the commit.
MessageResult<void> journal_committed_content_mutation(const StateStore& store,
                                                       std::string_view operation_id,
                                                       const ContentMutation& mutation) {
  auto payload = encode_stored_record(mutation);
  if (!payload) return fail(payload.error().to_string());
  return update_committed_payload(store, operation_id, *payload);
}

MessageResult<void> discard_transition_anchors(const ContentMutation& mutation) {
  for (const EntryTransition& transition : mutation.entries) {
    if (!transition.replacement) continue;
    CORVANE_TRY(discard_replacement_anchor(*transition.replacement));
  }
  return {};
}

// Reports whether a replacement has left something on disk. The first path found is enough to
// answer true.
MessageResult<bool> content_mutation_cleanup_pending(std::string_view payload) {
  auto mutation = decode_stored_record<ContentMutation>(payload);
  if (!mutation) return fail(mutation.error().to_string());
  for (const EntryTransition& transition : mutation->entries) {
    if (!transition.replacement) continue;
    const Replacement& replacement = *transition.replacement;
    // One path is looked at per replacement: old_staging when it is set, else the anchor. With
    // neither set the replacement counts as having no leftover.
    const std::optional<fs::path>& left =
        replacement.old_staging ? replacement.old_staging : replacement.anchor;
    if (left && entry_path_present(*left)) return true;
  }
  return false;
}

// Lists what a pending change touches. Uncontrolled entries are included, and the origin item is
// added only when the center has one.
MutationScope content_mutation_scope(const ContentMutation& mutation) {
  MutationScope scope;
  scope.center_ids.insert(mutation.center.id);
  if (mutation.center.origin_item_id) scope.item_ids.insert(*mutation.center.origin_item_id);
  scope.skill_name_keys.insert(content_contracts::name_key(mutation.center.name));
  for (const EntryTransition& transition : mutation.entries) {
    scope.agent_ids.insert(transition.agent_id);
    scope.paths.insert(transition.entry_path);
  }
  return scope;
}

MessageResult<MutationScope> pending_content_mutation_scope(std::string_view payload) {
  auto mutation = decode_stored_record<ContentMutation>(payload);
  if (!mutation) return fail(mutation.error().to_string());
  return content_mutation_scope(*mutation);
}

// A skill removal has its own payload form, which the caller's reader must interpret; without a
// reader the answer is recovery-required. Payloads of other kinds are read as a content mutation.
MessageResult<MutationScope> pending_mutation_scope(std::string_view kind, std::string_view payload,
                                                    const RemovalScopeReader& removal_scope) {
  if (kind == mutation_kind_remove_skill) {
    if (!removal_scope) return fail(k_application_recovery_required);
    return removal_scope(payload);
  }
  return pending_content_mutation_scope(payload);
}

}  // namespace corvane::persistence::content
