/*
 * Carries a content mutation through its journal row. Preparing stores the row, publishing puts
 * the artifact in place, records versions and moves the entries over, and committing hands the
 * change to the database; finishing then cleans up and marks the row completed, while abandoning
 * undoes the disk work. One ContentMutation passes through these steps, gathers replacements and
 * version records, and is written back as it grows, so recovery can resume from the stored copy.
 * Preparing has to come before publishing, since a controlled entry without a replacement is
 * refused there.
 */
#include "corvane/lifecycle/content/content_mutation_journal.hpp"

#include "corvane/lifecycle/content/content_change_commits.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/library_error.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/artifact_store_port.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle::content {
namespace {

base::MessageResult<std::string> payload_of(const persistence::ContentMutation& mutation) {
  auto payload = persistence::encode_stored_record(mutation);
  if (!payload) return persistence::fail(payload.error().to_string());
  return std::move(*payload);
}

persistence::VersionLedger ledger_of(const persistence::StateStore& store) {
  return persistence::version_ledger_of(store, store.process_owner());
}

// Asks about the content the center had before the change; the answer decides how the baseline is
// recorded.
base::MessageResult<bool> old_content_has_version(const persistence::StateStore& store,
                                                  const persistence::ContentMutation& mutation) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(), [&](persistence::Connection& c) -> base::MessageResult<bool> {
        return persistence::statement_result(
            query_version_exists(c, mutation.center.id, mutation.center.artifact_hash));
      });
}

}  // namespace

base::MessageResult<void> prepare_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   persistence::ContentMutation& mutation,
                                                   std::string_view kind) {
  // The mutation was planned from an earlier snapshot. A center that has since vanished or changed
  // its name, hash or origin makes that plan stale, and nothing has been journaled at this point.
  const auto current = CORVANE_TRY(load_center_with_origin(store, mutation.center.id));
  if (!current || current->id != mutation.center.id || current->name != mutation.center.name ||
      current->artifact_hash != mutation.center.artifact_hash ||
      current->origin_item_id != mutation.center.origin_item_id) {
    return persistence::fail(k_application_state_stale);
  }
  for (std::size_t index = 0; index < mutation.entries.size(); ++index) {
    persistence::EntryTransition& transition = mutation.entries[index];
    if (!transition.controlled) {
      // An uncontrolled entry must carry no replacement, because later steps such as settling and
      // undoing look only at whether one is present.
      transition.replacement.reset();
      continue;
    }
    // The index goes in with the operation id, so two entries of one operation are told apart by
    // their position.
    transition.replacement = CORVANE_TRY(
        new_entry_replacement(transition.entry_path, transition.new_target, operation_id, index));
  }
  // Encoded only after the loop, so the stored row already describes each replacement before any
  // entry is touched.
  const std::string payload = CORVANE_TRY(payload_of(mutation));
  return persistence::insert_lifecycle_mutation(
      store, operation_id, kind, payload,
      [&](persistence::Connection& c) -> base::MessageResult<void> {
        return check_candidate_unchanged(c, mutation);
      });
}

base::MessageResult<void> record_content_mutation_versions(const persistence::StateStore& store,
                                                           std::string_view operation_id,
                                                           persistence::ContentMutation& mutation) {
  // Without git there is no version history to extend: versions stays empty and settling later
  // leaves the version ref alone.
  if (!mutation.git_executable) return {};
  const std::filesystem::path& git = *mutation.git_executable;
  if (mutation.reason == persistence::k_reason_center_changes) {
    // Edits of the stored content: the old content is the edited one's predecessor in the
    // ledger already, so no baseline is recorded for it.
    auto recorded = CORVANE_TRY(persistence::record_mutation_content_version(store, git, mutation));
    mutation.previous_version_ref = std::move(recorded.previous_version_ref);
    if (recorded.version) mutation.versions.push_back(std::move(*recorded.version));
    return persist_content_mutation(store, operation_id, mutation);
  }

  // The new content needs a predecessor in the ledger. When the old content has no version yet, a
  // baseline is requested for it first.
  const bool has_version = CORVANE_TRY(old_content_has_version(store, mutation));
  const persistence::VersionLedger ledger = ledger_of(store);
  auto baseline = CORVANE_TRY(persistence::record_content_version(
      ledger, git, mutation.center.id, mutation.center.artifact_hash,
      std::string(persistence::k_reason_baseline), !has_version, std::nullopt));
  // Keeps the ref as it stood before this mutation, which settling passes on together with the new
  // revision.
  mutation.previous_version_ref = baseline.previous_version_ref;
  // The parent follows the baseline if one was made. With the ref at r1 and no new baseline the
  // parent is r1; with a baseline r2 the parent becomes r2, while previous_version_ref stays r1.
  std::optional<std::string> parent = baseline.previous_version_ref;
  if (baseline.version) {
    parent = baseline.version->git_revision;
    mutation.versions.push_back(std::move(*baseline.version));
  }
  auto recorded = CORVANE_TRY(persistence::record_content_version(
      ledger, git, mutation.center.id, mutation.new_artifact_hash, mutation.reason, true, parent));
  // Pushed after the baseline, because settling takes the last element as the revision the ref
  // should move to.
  if (recorded.version) mutation.versions.push_back(std::move(*recorded.version));
  return persist_content_mutation(store, operation_id, mutation);
}

// Rewrites the payload of a mutation that is not committed yet; committed rows go through
// journal_committed_content_mutation instead.
base::MessageResult<void> persist_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   const persistence::ContentMutation& mutation) {
  const std::string payload = CORVANE_TRY(payload_of(mutation));
  return persistence::update_content_mutation_payload(store, operation_id, payload);
}

base::MessageResult<void> publish_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   persistence::ContentMutation& mutation,
                                                   const persistence::StagedArtifact& staged) {
  // The content has to be in place before any entry is pointed at it, otherwise an entry could
  // link to a missing directory.
  CORVANE_TRY(persistence::library_text(
      persistence::publish_staged_artifact(store.content_root(), staged)));
  // Versions are saved to the row before the entries move, so a failure here leaves every entry as
  // it was.
  CORVANE_TRY(record_content_mutation_versions(store, operation_id, mutation));
  return apply_entry_transitions(store, operation_id, mutation,
                                 [&](const persistence::ContentMutation& current) {
                                   return persist_content_mutation(store, operation_id, current);
                                 });
}

base::MessageResult<void> commit_content_mutation(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const persistence::ContentMutation& mutation) {
  return commit_content_change(store, mutation, std::string(operation_id));
}

base::MessageResult<void> settle_content_mutation(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const persistence::ContentMutation& mutation) {
  // Cleans up after the entries have reached the new content. Any failure returns before the row
  // is marked completed, so recovery finds it still committed and runs these steps again.
  for (const persistence::EntryTransition& transition : mutation.entries) {
    if (!transition.replacement) continue;
    CORVANE_TRY(finish_replacement(*transition.replacement));
  }
  if (auto failure = persistence::remove_entry_staging(store.content_root(), operation_id)) {
    return persistence::fail(std::move(*failure));
  }
  // This check also protects back(), which must not be called on an empty vector.
  if (!mutation.git_executable || mutation.versions.empty()) return {};
  return persistence::set_version_ref(ledger_of(store), *mutation.git_executable,
                                      mutation.center.id, mutation.previous_version_ref,
                                      mutation.versions.back().git_revision);
}

base::MessageResult<void> finish_content_mutation(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const persistence::ContentMutation& mutation) {
  // Settling comes first: once the row says completed, recovery only discards anchors and would
  // not repeat this work.
  CORVANE_TRY(settle_content_mutation(store, operation_id, mutation));
  CORVANE_TRY(persistence::update_mutation_state(store, operation_id, "completed"));
  // A leftover anchor harms nothing; recovery discards it again from the completed row.
  (void)discard_transition_anchors(mutation);
  return {};
}

base::MessageResult<void> abandon_content_mutation(const persistence::StateStore& store,
                                                   std::string_view operation_id,
                                                   const persistence::ContentMutation& mutation,
                                                   const persistence::StagedArtifact& staged) {
  // Entries go back to the old content before the artifact is released, so none still depends on
  // the new content at that moment. If undoing fails, the artifact stays.
  CORVANE_TRY(undo_entry_transitions(store, operation_id, mutation, true));
  // Only an artifact the mutation is flagged as having published is released.
  if (!mutation.artifact_published) return {};
  return persistence::library_text(
      persistence::state_store_artifact_store(store)->release_staged_artifact(staged));
}

}  // namespace corvane::lifecycle::content
