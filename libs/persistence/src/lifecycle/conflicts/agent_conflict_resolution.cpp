/*
 * Replaces an agent's own folder with a link to the center's stored skill and keeps the folder's
 * content as a saved original in the store. store_resolve_agent_conflict takes the mutation lock,
 * checks the request, journals the plan and then changes the disk in steps. The
 * AgentConflictMutation carries planned paths and recorded identities through those steps and is
 * written back to the journal along the way. A failure up to the commit rolls the disk back, while
 * one after it leaves cleanup pending.
 */
#include "corvane/persistence/lifecycle/conflicts/agent_conflict_resolution.hpp"

#include <unistd.h>

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/lifecycle/application_commits.hpp"
#include "corvane/persistence/lifecycle/application_rows.hpp"
#include "corvane/persistence/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/persistence/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/persistence/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/persistence/lifecycle/entry_primitives.hpp"
#include "corvane/persistence/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "failure.hpp"

namespace corvane::persistence::conflicts {
namespace fs = std::filesystem;
namespace {

void reached(const AgentConflictContext& context, AgentConflictStep step) {
  if (context.after_step) context.after_step(step);
}

std::optional<std::string> bundle_problem(const ContentBundle& bundle) {
  if (auto valid = content_contracts::validate_content_bundle(bundle); !valid) {
    return valid.error().message();
  }
  return std::nullopt;
}

// The folder read as a skill named after the center; none when nothing is there.
MessageResult<std::optional<ContentBundle>> read_folder(const fs::path& folder,
                                                        const std::string& name) {
  return check_stored_artifact(folder, name, bundle_problem);
}

// The caller's snapshot counts as current only while all four values equal the stored ones; a
// center that has moved to a new artifact fails here.
bool same_center(const CenterSnapshot& stored, const CenterSnapshot& expected) {
  return stored.id == expected.id && stored.name == expected.name &&
         stored.artifact_hash == expected.artifact_hash &&
         stored.origin_item_id == expected.origin_item_id;
}

// Rewrites the journaled record while the row is still "prepared", so that every identity a
// step recorded is durable before the next step acts.
MessageResult<void> persist(const StateStore& store, std::string_view request_id,
                            const AgentConflictMutation& mutation) {
  const std::string payload = CORVANE_TRY(serialize_agent_conflict_mutation(mutation));
  return update_agent_conflict_payload(store, request_id, payload, "prepared");
}

// A staging link made just before the process ended, before its identity reached the journal:
// only a link at this request's own name that leads to the planned target can be ours.
MessageResult<void> discard_unrecorded_staging(const EntryCreation& creation) {
  if (creation.staged || !CORVANE_TRY(entry_exists(creation.staging))) return {};
  if (!CORVANE_TRY(entry_links_to(creation.staging, creation.target))) {
    return fail(k_application_recovery_required);
  }
  return remove_entry_path(creation.staging);
}

// Chooses the undo by what stands at the entry path now. If that still has the identity the
// request expected, it is the agent's own folder and must stay; an empty path or a different entry
// goes to undo_entry_creation.
MessageResult<void> undo_creation(const AgentConflictMutation& mutation) {
  if (!mutation.creation) return {};
  const EntryCreation& creation = *mutation.creation;
  CORVANE_TRY(discard_unrecorded_staging(creation));
  const EntryIdentity expected =
      CORVANE_TRY(parse_entry_identity_json(mutation.expected_entry_identity));
  if (CORVANE_TRY(entry_exists(creation.entry))) {
    // The agent's folder never moved: only the staged link can be there to remove.
    if (same_entry_identity(expected, CORVANE_TRY(read_entry_identity(creation.entry)))) {
      return discard_staged_entry(creation);
    }
  }
  return undo_entry_creation(creation);
}

// Removes the saved copy and the original's own folder in the store. A folder whose identity
// never reached the journal is removed only while it is still the empty folder just made.
MessageResult<void> discard_saved_original(const StateStore& store,
                                           const OriginalContent& original) {
  const fs::path folder =
      CORVANE_TRY(originals::agent_original_path(original, store.content_root()));
  if (!CORVANE_TRY(entry_exists(folder))) return {};
  if (!original.storage_identity) {
    // rmdir refuses a folder with content, so a file that arrives after the is_empty test is kept
    // and the call asks for recovery instead.
    auto status = platform::inspect_entry(folder);
    std::error_code error;
    if (status && status->is_directory() && fs::is_empty(folder, error) && !error &&
        ::rmdir(folder.c_str()) == 0) {
      return {};
    }
    return fail(k_application_recovery_required);
  }
  CORVANE_TRY(originals::discard_original_staging(original, store));
  // The copy must still match its record before the tree is deleted; if the check fails, the
  // folder is left in place.
  CORVANE_TRY(originals::check_original_unmodified(original, store.content_root()));
  if (auto removed = platform::remove_tree(folder); !removed) {
    return fail(removed.error().message);
  }
  return {};
}

}  // namespace

// Compares what the caller saw with what is there now, so that a decision made on an old view is
// not carried out. The result holds the mutation to journal and the folder content read here.
MessageResult<CheckedAgentConflict> check_agent_conflict_request(
    const StateStore& store, const AgentConflictResolution& resolution) {
  const auto center = CORVANE_TRY(load_center_with_origin(store, resolution.center.id));
  if (!center || !same_center(*center, resolution.center)) return fail(k_agent_conflict_stale);
  const AgentEntryPlan& entry = resolution.entry;
  CORVANE_TRY(validate_entry_plan(store, *center, entry));
  const std::string name = CORVANE_TRY(entry_name_of(entry));
  if (content_contracts::name_key(name) != content_contracts::name_key(center->name)) {
    return fail(k_agent_conflict_stale);
  }
  if (CORVANE_TRY(load_agent_application(store, center->id, entry.agent_id))) {
    return fail(k_agent_conflict_stale);
  }
  const EntryObservation seen = CORVANE_TRY(inspect_agent_entry(store, center->id, entry));
  if (seen != EntryObservation::occupied("directory")) return fail(k_agent_conflict_stale);
  // The identity catches a folder swapped for another with equal content; the hash below catches
  // edits made inside the same folder.
  if (CORVANE_TRY(entry_identity_text_of_path(entry.entry_path)) != resolution.entry_identity) {
    return fail(k_agent_conflict_stale);
  }
  auto folder = CORVANE_TRY(read_folder(entry.entry_path, center->name));
  if (!folder || content_contracts::content_hash(*folder) != resolution.entry_hash) {
    return fail(k_agent_conflict_stale);
  }
  const auto stored =
      CORVANE_TRY(stored_artifact_content_hash(store.content_root(), center->artifact_hash));
  if (!stored) return fail(k_center_content_missing);
  if (*stored != resolution.center_hash) return fail(k_center_content_modified);
  if (resolution.candidate_item_id) {
    const auto revision =
        CORVANE_TRY(load_conflict_candidate_source(store, *resolution.candidate_item_id, entry));
    // The candidate fields must agree: an id needs a stored revision equal to the one sent, and a
    // revision without an id is refused below.
    if (!revision || resolution.candidate_revision != revision) {
      return fail(k_agent_conflict_stale);
    }
  } else if (resolution.candidate_revision) {
    return fail(k_agent_conflict_stale);
  }

  AgentConflictMutation mutation;
  mutation.center = resolution.center;
  mutation.entry = entry;
  mutation.new_hash = center->artifact_hash;
  mutation.expected_center_hash = resolution.center_hash;
  mutation.expected_entry_hash = resolution.entry_hash;
  mutation.expected_entry_identity = resolution.entry_identity;
  mutation.fingerprint = resolution.fingerprint;
  mutation.candidate_item_id = resolution.candidate_item_id;
  mutation.candidate_revision = resolution.candidate_revision;
  mutation.original_content = OriginalContent{
      resolution.request_id, center->id, center->name, entry, resolution.entry_hash, std::nullopt};
  // Hands on the very bundle whose hash was checked, so the original is not saved from a second
  // read of a folder that may have changed.
  return CheckedAgentConflict{std::move(mutation), std::move(*folder)};
}

MessageResult<void> plan_agent_conflict_entry(AgentConflictMutation& mutation,
                                              std::string_view request_id) {
  // Both plans use index 0 because a request covers a single entry.
  mutation.backup = CORVANE_TRY(plan_entry_backup(mutation.entry.entry_path, request_id, 0));
  mutation.creation = CORVANE_TRY(plan_occupied_entry_creation(
      mutation.entry.entry_path, mutation.entry.target_path, request_id, 0));
  return {};
}

// The order protects the agent's folder: its content is saved and the new link is staged before
// the folder leaves its path. A failure returns at once and undoes nothing; the caller does the
// rollback.
MessageResult<void> apply_agent_conflict_on_disk(const StateStore& store,
                                                 const AgentConflictContext& context,
                                                 std::string_view request_id,
                                                 AgentConflictMutation& mutation,
                                                 const std::optional<ContentBundle>& folder) {
  if (!mutation.original_content) return fail(k_application_recovery_required);
  OriginalContent& original = *mutation.original_content;
  CORVANE_TRY(originals::create_original_directory(original, store));
  // Once the storage identity is in the journal, a rollback can remove the folder with its
  // content. Without it, discard_saved_original accepts only an empty folder.
  CORVANE_TRY(persist(store, request_id, mutation));
  reached(context, AgentConflictStep::original_folder_recorded);

  if (!folder) return fail(k_agent_conflict_stale);
  CORVANE_TRY(originals::store_agent_original_content(original, store, *folder));
  reached(context, AgentConflictStep::original_stored);

  // Up to here only the store has changed, so a bad root is caught before the link is staged and
  // the agent's folder moves.
  CORVANE_TRY(validate_agent_root(mutation.entry.home_path, mutation.entry.root_path));

  if (!mutation.creation) return fail(k_application_recovery_required);
  auto staged = stage_entry_creation(*mutation.creation);
  // The record is written before the staging result is looked at, so whatever identity the step
  // noted reaches the journal even when it failed.
  CORVANE_TRY(persist(store, request_id, mutation));
  if (!staged) return std::unexpected(std::move(staged).error());
  reached(context, AgentConflictStep::creation_staged);

  if (!mutation.backup) return fail(k_application_recovery_required);
  // The link is published at the path the folder occupies, so the folder has to move away first.
  CORVANE_TRY(move_entry_to_backup(*mutation.backup));
  reached(context, AgentConflictStep::moved_aside);

  CORVANE_TRY(publish_staged_entry(*mutation.creation));
  reached(context, AgentConflictStep::published);
  return {};
}

MessageResult<void> check_agent_conflict_before_commit(const StateStore& store,
                                                       const AgentConflictMutation& mutation) {
  const auto stored = CORVANE_TRY(
      stored_artifact_content_hash(store.content_root(), mutation.center.artifact_hash));
  if (!stored || *stored != mutation.expected_center_hash.value_or(mutation.center.artifact_hash)) {
    return fail(k_agent_conflict_stale);
  }
  if (!mutation.original_content) return fail(k_application_recovery_required);
  CORVANE_TRY(originals::load_agent_original(*mutation.original_content, store));
  if (!mutation.backup) return fail(k_agent_conflict_stale);
  // Reads the folder again at its backup path: an edit made between the first check and the move
  // would be missing from the saved original, and the later cleanup would delete it.
  const auto moved = CORVANE_TRY(read_folder(mutation.backup->backup, mutation.center.name));
  if (!moved ||
      content_contracts::content_hash(*moved) != mutation.original_content->content_hash) {
    return fail(k_agent_conflict_stale);
  }
  return {};
}

// Runs after the commit. The backup goes only once the published entry is confirmed to match the
// plan, and "completed" is written last, so a failure on the way leaves the row unfinished.
MessageResult<void> finish_agent_conflict(const StateStore& store, std::string_view request_id,
                                          const AgentConflictMutation& mutation) {
  if (mutation.replacement) CORVANE_TRY(finish_replacement(*mutation.replacement));
  if (mutation.creation) {
    if (!CORVANE_TRY(entry_matches_creation(*mutation.creation, mutation.creation->entry))) {
      return fail(k_application_recovery_required);
    }
    CORVANE_TRY(discard_staged_entry(*mutation.creation));
  }
  if (mutation.backup) CORVANE_TRY(remove_entry_backup(*mutation.backup));
  return update_mutation_state(store, request_id, "completed");
}

// The new link is withdrawn first to free the path for the folder. The saved original is discarded
// last, so if putting the folder back fails, that copy is still there. The caller records the new
// state.
MessageResult<void> roll_back_agent_conflict(const StateStore& store, std::string_view,
                                             const AgentConflictMutation& mutation) {
  CORVANE_TRY(undo_creation(mutation));
  if (mutation.backup) CORVANE_TRY(restore_entry_from_backup(*mutation.backup));
  // The journal format also carries an exchange and a rename; put the folder back for those too.
  if (mutation.replacement) CORVANE_TRY(undo_replacement(*mutation.replacement));
  if (mutation.rename_path) CORVANE_TRY(restore_conflict_entry(mutation));
  if (mutation.original_content) {
    CORVANE_TRY(discard_saved_original(store, *mutation.original_content));
  }
  return {};
}

MessageResult<AgentConflictOutcome> store_resolve_agent_conflict(
    const StateStore& store, const AgentConflictContext& context,
    const AgentConflictResolution& resolution) {
  if (!base::Uuid::parse(resolution.request_id) || resolution.fingerprint.empty()) {
    return fail(k_invalid_application_request);
  }
  auto lock = store.acquire_mutation_lock();
  if (!lock) return fail(store_error_message(lock.error()));
  // This comes before the checks because a finished request has already replaced the folder, and
  // they would call it stale.
  if (auto done = CORVANE_TRY(
          load_agent_conflict_mutation(store, resolution.request_id, resolution.fingerprint))) {
    return AgentConflictOutcome(AgentConflictCompleted{*done});
  }
  auto blocked = inactive_agents_using_center(store, resolution.center.id);
  if (!blocked) return std::unexpected(std::move(blocked).error());
  // Nothing has been journaled yet, so a blocked request leaves no row behind.
  if (*blocked && !(*blocked)->empty()) {
    return AgentConflictOutcome(AgentConflictBlocked{std::move(**blocked)});
  }

  CheckedAgentConflict checked = CORVANE_TRY(check_agent_conflict_request(store, resolution));
  AgentConflictMutation& mutation = checked.mutation;
  CORVANE_TRY(
      check_pending_mutation_overlap(store, agent_conflict_scope(mutation), context.pending_scope));
  CORVANE_TRY(plan_agent_conflict_entry(mutation, resolution.request_id));
  {
    const std::string payload = CORVANE_TRY(serialize_agent_conflict_mutation(mutation));
    // The row has to exist before the first disk change, or a process that ended midway would
    // leave changes with no record of them.
    CORVANE_TRY(insert_agent_conflict_mutation(store, resolution.request_id, payload));
  }
  reached(context, AgentConflictStep::journaled);

  auto changed = apply_agent_conflict_on_disk(store, context, resolution.request_id, mutation,
                                              std::optional<ContentBundle>(checked.folder));
  // Each stage runs only if the one before succeeded, so changed keeps the first failure.
  if (changed) changed = check_agent_conflict_before_commit(store, mutation);
  if (changed) changed = commit_agent_conflict_resolution(mutation, store, resolution.request_id);
  if (!changed) {
    // If the rollback itself fails, the row is not marked "rolled_back" and the caller is told
    // that recovery is required. Otherwise the caller gets the failure that started the rollback.
    if (!roll_back_agent_conflict(store, resolution.request_id, mutation)) {
      return fail(k_application_recovery_required);
    }
    CORVANE_TRY(update_mutation_state(store, resolution.request_id, "rolled_back"));
    return std::unexpected(std::move(changed).error());
  }
  reached(context, AgentConflictStep::committed);
  // The resolution is already committed, so a failure here is reported as pending cleanup and does
  // not trigger a rollback.
  if (!finish_agent_conflict(store, resolution.request_id, mutation)) {
    return fail(k_application_committed_cleanup_pending);
  }
  return AgentConflictOutcome(AgentConflictCompleted{resolution.request_id});
}

}  // namespace corvane::persistence::conflicts
