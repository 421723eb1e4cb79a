/*
 * Carries a content change through its journal row: prepare writes the row, publish places the
 * artifact, records versions and switches the entries, commit stores the change, and finish clears
 * leftovers and marks the row completed. Abandon is the way back for a change that was not
 * committed. The ContentMutation is the state these steps share. Replacements, versions and the
 * previous version ref are added to it along the way and written back to the row, so that recovery
 * works from what was really done.
 */
#include "corvane/persistence/lifecycle/content/content_mutation_journal.hpp"

#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/artifacts/state_store_artifacts.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/lifecycle/application_rows.hpp"
#include "corvane/persistence/lifecycle/artifact_store_port.hpp"
#include "corvane/persistence/lifecycle/content/entry_transitions.hpp"
#include "corvane/persistence/lifecycle/content_change_commits.hpp"
#include "corvane/persistence/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/lifecycle/lifecycle_codes.hpp"
#include "corvane/persistence/lifecycle/lifecycle_lookups.hpp"
#include "corvane/persistence/lifecycle/lifecycle_transaction.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "failure.hpp"

namespace corvane::persistence::content {
namespace {

MessageResult<std::string> payload_of(const ContentMutation& mutation) {
  auto payload = encode_stored_record(mutation);
  if (!payload) return fail(payload.error().to_string());
  return std::move(*payload);
}

VersionLedger ledger_of(const StateStore& store) {
  return version_ledger_of(store, store.process_owner());
}

// Tells whether the center's old artifact hash is already among its versions; the negated answer
// goes into the baseline recording below.
MessageResult<bool> old_content_has_version(const StateStore& store,
                                            const ContentMutation& mutation) {
  return with_connection<LifecycleFamily>(
      store.database(), [&](Connection& c) -> MessageResult<bool> {
        return statement_result(
            query_version_exists(c, mutation.center.id, mutation.center.artifact_hash));
      });
}

}  // namespace

// Runs before any entry is switched. It fills in the replacements first and encodes the payload
// afterwards, so the inserted row already names the replacement of each controlled entry.
MessageResult<void> prepare_content_mutation(const StateStore& store, std::string_view operation_id,
                                             ContentMutation& mutation, std::string_view kind) {
  const auto current = CORVANE_TRY(load_center_with_origin(store, mutation.center.id));
  // The mutation carries a center snapshot taken at planning time. If the center has since
  // vanished or changed its name, content or origin, the plan is stale and is refused before a row
  // is written.
  if (!current || current->id != mutation.center.id || current->name != mutation.center.name ||
      current->artifact_hash != mutation.center.artifact_hash ||
      current->origin_item_id != mutation.center.origin_item_id) {
    return fail(k_application_state_stale);
  }
  for (std::size_t index = 0; index < mutation.entries.size(); ++index) {
    EntryTransition& transition = mutation.entries[index];
    if (!transition.controlled) {
      // Settling, undoing and recovery go by the presence of a replacement, so an uncontrolled
      // entry must not carry one.
      transition.replacement.reset();
      continue;
    }
    // The position in the list becomes part of the replacement, and recovery uses the same
    // position again for planning and for staging paths. The order of the entries must therefore
    // stay fixed once the row is written.
    transition.replacement = CORVANE_TRY(
        new_entry_replacement(transition.entry_path, transition.new_target, operation_id, index));
  }
  const std::string payload = CORVANE_TRY(payload_of(mutation));
  return insert_lifecycle_mutation(
      store, operation_id, kind, payload,
      [&](Connection& c) -> TextResult<void> { return check_candidate_unchanged(c, mutation); });
}

// Without a git executable no version is recorded, the version list stays as it is and settling
// leaves the version ref alone. Otherwise the versions are added to the mutation and saved in the
// row before the entries are switched.
MessageResult<void> record_content_mutation_versions(const StateStore& store,
                                                     std::string_view operation_id,
                                                     ContentMutation& mutation) {
  if (!mutation.git_executable) return {};
  const std::filesystem::path& git = *mutation.git_executable;
  if (mutation.reason == k_reason_center_changes) {
    // Edits of the stored content: the old content is the edited one's predecessor in the
    // ledger already, so no baseline is recorded for it.
    auto recorded = CORVANE_TRY(record_mutation_content_version(store, git, mutation));
    mutation.previous_version_ref = std::move(recorded.previous_version_ref);
    if (recorded.version) mutation.versions.push_back(std::move(*recorded.version));
    return persist_content_mutation(store, operation_id, mutation);
  }

  const bool has_version = CORVANE_TRY(old_content_has_version(store, mutation));
  const VersionLedger ledger = ledger_of(store);
  // The old content is recorded ahead of the new one, so that the new version has a parent to
  // follow.
  auto baseline = CORVANE_TRY(
      record_content_version(ledger, git, mutation.center.id, mutation.center.artifact_hash,
                             std::string(k_reason_baseline), !has_version, std::nullopt));
  mutation.previous_version_ref = baseline.previous_version_ref;
  // The parent is the baseline's own revision if one was just made, else the ref found before.
  // With a previous ref r1 and a fresh baseline r2, the new version gets parent r2 while
  // previous_version_ref stays r1; without a fresh baseline the parent is r1.
  std::optional<std::string> parent = baseline.previous_version_ref;
  if (baseline.version) {
    parent = baseline.version->git_revision;
    mutation.versions.push_back(std::move(*baseline.version));
  }
  auto recorded = CORVANE_TRY(record_content_version(
      ledger, git, mutation.center.id, mutation.new_artifact_hash, mutation.reason, true, parent));
  // The new content's version has to be added last, because settling moves the ref to the last
  // element of the list.
  if (recorded.version) mutation.versions.push_back(std::move(*recorded.version));
  return persist_content_mutation(store, operation_id, mutation);
}

// Serves the row up to the commit. Recovery of a committed row saves its progress through
// journal_committed_content_mutation instead.
MessageResult<void> persist_content_mutation(const StateStore& store, std::string_view operation_id,
                                             const ContentMutation& mutation) {
  const std::string payload = CORVANE_TRY(payload_of(mutation));
  return update_content_mutation_payload(store, operation_id, payload);
}

MessageResult<void> publish_content_mutation(const StateStore& store, std::string_view operation_id,
                                             ContentMutation& mutation,
                                             const StagedArtifact& staged) {
  // The new content must be in place before any entry is switched, since the entries are turned
  // into links to it.
  CORVANE_TRY(library_text(publish_staged_artifact(store.content_root(), staged)));
  CORVANE_TRY(record_content_mutation_versions(store, operation_id, mutation));
  return apply_entry_transitions(store, operation_id, mutation,
                                 [&](const ContentMutation& current) {
                                   return persist_content_mutation(store, operation_id, current);
                                 });
}

MessageResult<void> commit_content_mutation(const StateStore& store, std::string_view operation_id,
                                            const ContentMutation& mutation) {
  return commit_content_change(store, mutation, std::string(operation_id));
}

// Belongs after the commit: it finishes the replacements and removes the staging folder, after
// which the old entries are no longer kept for an undo. The version ref moves last.
MessageResult<void> settle_content_mutation(const StateStore& store, std::string_view operation_id,
                                            const ContentMutation& mutation) {
  for (const EntryTransition& transition : mutation.entries) {
    if (!transition.replacement) continue;
    CORVANE_TRY(finish_replacement(*transition.replacement));
  }
  if (auto failure = remove_entry_staging(store.content_root(), operation_id)) {
    return fail(std::move(*failure));
  }
  if (!mutation.git_executable || mutation.versions.empty()) return {};
  // The ref goes from the value seen before the change to the newest version: with previous ref r1
  // and versions r2 and r3 it moves from r1 to r3.
  return set_version_ref(ledger_of(store), *mutation.git_executable, mutation.center.id,
                         mutation.previous_version_ref, mutation.versions.back().git_revision);
}

MessageResult<void> finish_content_mutation(const StateStore& store, std::string_view operation_id,
                                            const ContentMutation& mutation) {
  // The row is marked completed only once settling has succeeded. A failure returns early and
  // leaves the state as it was, so recovery takes the row up again.
  CORVANE_TRY(settle_content_mutation(store, operation_id, mutation));
  CORVANE_TRY(update_mutation_state(store, operation_id, "completed"));
  // A leftover anchor harms nothing; recovery discards it again from the completed row.
  (void)discard_transition_anchors(mutation);
  return {};
}

MessageResult<void> abandon_content_mutation(const StateStore& store, std::string_view operation_id,
                                             const ContentMutation& mutation,
                                             const StagedArtifact& staged) {
  // The entries go back to the old content before the artifact is released; otherwise links could
  // be left pointing at content that is gone.
  CORVANE_TRY(undo_entry_transitions(store, operation_id, mutation, true));
  // An artifact that this change did not publish is not its to release.
  if (!mutation.artifact_published) return {};
  return library_text(state_store_artifact_store(store)->release_staged_artifact(staged));
}

}  // namespace corvane::persistence::content
