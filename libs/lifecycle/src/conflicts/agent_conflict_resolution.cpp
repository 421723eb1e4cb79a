#include "corvane/lifecycle/conflicts/agent_conflict_resolution.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/batches/application_commits.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/entry_identity.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::lifecycle::conflicts {
namespace fs = std::filesystem;
namespace {

// The library's stored folder of the skill, which the resolution links the agent to.
bool stored_folder_present(const std::filesystem::path& target) {
  auto status = platform::resolve_entry(target);
  return status && status->is_directory();
}

void reached(const AgentConflictContext& context, AgentConflictStep step) {
  if (context.after_step) context.after_step(step);
}

std::optional<std::string> bundle_problem(const persistence::ContentBundle& bundle) {
  if (auto valid = content_contracts::validate_content_bundle(bundle); !valid) {
    return valid.error().message();
  }
  return std::nullopt;
}

// The folder read as a skill named after the center; none when nothing is there.
base::MessageResult<std::optional<persistence::ContentBundle>> read_folder(
    const fs::path& folder, const std::string& name) {
  return persistence::check_stored_artifact(folder, name, bundle_problem);
}

bool same_center(const persistence::CenterSnapshot& stored,
                 const persistence::CenterSnapshot& expected) {
  return stored.id == expected.id && stored.name == expected.name &&
         stored.artifact_hash == expected.artifact_hash &&
         stored.origin_item_id == expected.origin_item_id;
}

// Rewrites the journaled record while the row is still "prepared", so that every identity a
// step recorded is durable before the next step acts.
base::MessageResult<void> persist(const persistence::StateStore& store, std::string_view request_id,
                                  const persistence::AgentConflictMutation& mutation) {
  const std::string payload = CORVANE_TRY(serialize_agent_conflict_mutation(mutation));
  return persistence::update_agent_conflict_payload(store, request_id, payload, "prepared");
}

// A staging link made just before the process ended, before its identity reached the journal:
// only a link at this request's own name that leads to the planned target can be ours.
base::MessageResult<void> discard_unrecorded_staging(const persistence::EntryCreation& creation) {
  if (creation.staged || !CORVANE_TRY(entry_exists(creation.staging))) return {};
  if (!CORVANE_TRY(persistence::entry_links_to(creation.staging, creation.target))) {
    return persistence::fail(k_application_recovery_required);
  }
  return persistence::remove_entry_path(creation.staging);
}

base::MessageResult<void> undo_creation(const persistence::AgentConflictMutation& mutation) {
  if (!mutation.creation) return {};
  const persistence::EntryCreation& creation = *mutation.creation;
  CORVANE_TRY(discard_unrecorded_staging(creation));
  const persistence::EntryIdentity expected =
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
base::MessageResult<void> discard_saved_original(const persistence::StateStore& store,
                                                 const persistence::OriginalContent& original) {
  const fs::path folder =
      CORVANE_TRY(originals::agent_original_path(original, store.content_root()));
  if (!CORVANE_TRY(entry_exists(folder))) return {};
  if (!original.storage_identity) {
    auto status = platform::inspect_entry(folder);
    std::error_code error;
    if (status && status->is_directory() && fs::is_empty(folder, error) && !error &&
        platform::remove_empty_directory(folder)) {
      return {};
    }
    return persistence::fail(k_application_recovery_required);
  }
  CORVANE_TRY(originals::discard_original_staging(original, store));
  CORVANE_TRY(originals::check_original_unmodified(original, store.content_root()));
  if (auto removed = platform::remove_tree(folder); !removed) {
    return persistence::fail(removed.error().message);
  }
  return {};
}

// The agent's folder moved aside is gone (taken for a leftover and removed by hand, say) while
// nothing of it stands at its name: the folder is made again there from the copy saved of it
// before the move, with its file modes, so that undoing the resolution still gives the agent
// back what it had. False, with nothing done, unless that is the case and the copy is whole; a
// folder of the copy's very content already at the name (put back by an earlier try that ended
// before its row did) counts as put back.
base::MessageResult<bool> put_back_saved_original(
    const persistence::StateStore& store, std::string_view request_id,
    const persistence::AgentConflictMutation& mutation) {
  if (!mutation.backup || !mutation.original_content) return false;
  const persistence::EntryBackup& backup = *mutation.backup;
  const persistence::OriginalContent& original = *mutation.original_content;
  if (CORVANE_TRY(entry_exists(backup.backup))) return false;
  if (CORVANE_TRY(entry_exists(backup.entry))) {
    if (same_entry_identity(backup.original, CORVANE_TRY(read_entry_identity(backup.entry)))) {
      return false;
    }
    const auto there = read_folder(backup.entry, mutation.center.name);
    return there && *there && content_contracts::content_hash(**there) == original.content_hash;
  }
  if (!original.storage_identity ||
      !CORVANE_TRY(originals::agent_original_exists(original, store))) {
    return false;
  }
  auto bundle = originals::load_agent_original(original, store);
  if (!bundle) return false;
  // Staged under this request's own working name beside the entry, then moved into place. A
  // staging folder of that name left by an earlier try holds nothing but part of the copy.
  const fs::path staging_root =
      backup.entry.parent_path() / (".corvane-" + std::string(request_id) + "-0-restored");
  if (CORVANE_TRY(entry_exists(staging_root))) {
    if (auto removed = platform::remove_tree_even_read_only(staging_root); !removed) {
      return std::unexpected(removed.error().message);
    }
  }
  if (auto made = platform::make_directory(staging_root, 0700); !made) {
    return std::unexpected(made.error().message);
  }
  // The staged copy goes again whatever stops the put-back: it holds nothing of anyone's.
  auto placed = [&]() -> base::MessageResult<void> {
    auto staged = persistence::stage_artifact(staging_root, request_id, *bundle);
    if (!staged) return std::unexpected(staged.error().message());
    CORVANE_TRY(
        originals::apply_original_permissions(original, store, staged->staged_path, *bundle));
    if (auto moved = platform::rename_no_replace(staged->staged_path, backup.entry); !moved) {
      return std::unexpected(moved.error().message);
    }
    return {};
  }();
  auto removed = platform::remove_tree_even_read_only(staging_root);
  if (!placed) return std::unexpected(std::move(placed).error());
  if (!removed) return std::unexpected(removed.error().message);
  CORVANE_TRY(flush_entry_folder(backup.entry.parent_path()));
  return true;
}

// Whether the original's row is stored already.
base::MessageResult<bool> original_recorded(const persistence::StateStore& store,
                                            const persistence::OriginalContent& original) {
  auto row = persistence::with_connection<persistence::TextFamily>(
      store.database(), [&](persistence::Connection& connection) {
        return persistence::text_result(
            connection.query_optional("SELECT id FROM agent_original_contents WHERE id = ?1",
                                      persistence::read_first_column<std::string>, original.id));
      });
  if (!row) return std::unexpected(row.error());
  return row->has_value();
}

// Something else was made at the name of the agent's folder while it was moved aside (the
// agent's program, a sync tool, the user), so the folder cannot go back there without replacing
// that. It is kept as a saved original instead, as a finished resolution keeps it, from the whole
// copy saved of it before the move: the window lists it and can put it back, and the agent is no
// longer held. The moved-aside folder, where it is still there, then goes, as after a finished
// resolution. False, with nothing done, unless that is the case; an earlier try that ended
// before its row did finds the original's row stored.
base::MessageResult<bool> keep_aside_as_saved_original(
    const persistence::StateStore& store, const persistence::AgentConflictMutation& mutation) {
  if (!mutation.backup || !mutation.original_content) return false;
  const persistence::EntryBackup& backup = *mutation.backup;
  const persistence::OriginalContent& original = *mutation.original_content;
  if (!CORVANE_TRY(entry_exists(backup.entry)) ||
      same_entry_identity(backup.original, CORVANE_TRY(read_entry_identity(backup.entry)))) {
    return false;
  }
  const bool aside = CORVANE_TRY(entry_exists(backup.backup));
  if (aside &&
      !same_entry_identity(backup.original, CORVANE_TRY(read_entry_identity(backup.backup)))) {
    return false;
  }
  if (!CORVANE_TRY(original_recorded(store, original))) {
    if (!original.storage_identity ||
        !CORVANE_TRY(originals::agent_original_exists(original, store)) ||
        !originals::load_agent_original(original, store)) {
      return false;
    }
    CORVANE_TRY(persistence::with_immediate_transaction<persistence::TextFamily>(
        store.database(), [&](persistence::Connection& connection) -> base::MessageResult<void> {
          return originals::insert_original_content(connection, original);
        }));
  }
  if (aside) {
    CORVANE_TRY(persistence::remove_moved_aside_entry(backup.backup));
    CORVANE_TRY(flush_entry_folder(backup.entry.parent_path()));
  }
  return true;
}

}  // namespace

base::MessageResult<CheckedAgentConflict> check_agent_conflict_request(
    const persistence::StateStore& store, const AgentConflictResolution& resolution) {
  const auto center = CORVANE_TRY(load_center_with_origin(store, resolution.center.id));
  if (!center || !same_center(*center, resolution.center))
    return persistence::fail(k_agent_conflict_stale);
  const persistence::AgentEntryPlan& entry = resolution.entry;
  CORVANE_TRY(validate_entry_plan(store, *center, entry));
  if (!stored_folder_present(entry.target_path)) {
    return persistence::fail("center_content_missing");
  }
  const std::string name = CORVANE_TRY(entry_name_of(entry));
  if (content_contracts::name_key(name) != content_contracts::name_key(center->name)) {
    return persistence::fail(k_agent_conflict_stale);
  }
  if (CORVANE_TRY(load_agent_application(store, center->id, entry.agent_id))) {
    return persistence::fail(k_agent_conflict_stale);
  }
  const EntryObservation seen = CORVANE_TRY(inspect_agent_entry(store, center->id, entry));
  if (seen != EntryObservation::occupied("directory"))
    return persistence::fail(k_agent_conflict_stale);
  if (CORVANE_TRY(persistence::entry_identity_text_of_path(entry.entry_path)) !=
      resolution.entry_identity) {
    return persistence::fail(k_agent_conflict_stale);
  }
  auto folder = CORVANE_TRY(read_folder(entry.entry_path, center->name));
  if (!folder || content_contracts::content_hash(*folder) != resolution.entry_hash) {
    return persistence::fail(k_agent_conflict_stale);
  }
  const auto stored = CORVANE_TRY(
      persistence::stored_artifact_content_hash(store.content_root(), center->artifact_hash));
  if (!stored) return persistence::fail(k_center_content_missing);
  if (*stored != resolution.center_hash) return persistence::fail(k_center_content_modified);
  if (resolution.candidate_item_id) {
    const auto revision =
        CORVANE_TRY(load_conflict_candidate_source(store, *resolution.candidate_item_id, entry));
    if (!revision || resolution.candidate_revision != revision) {
      return persistence::fail(k_agent_conflict_stale);
    }
  } else if (resolution.candidate_revision) {
    return persistence::fail(k_agent_conflict_stale);
  }

  persistence::AgentConflictMutation mutation;
  mutation.center = resolution.center;
  mutation.entry = entry;
  mutation.new_hash = center->artifact_hash;
  mutation.expected_center_hash = resolution.center_hash;
  mutation.expected_entry_hash = resolution.entry_hash;
  mutation.expected_entry_identity = resolution.entry_identity;
  mutation.fingerprint = resolution.fingerprint;
  mutation.candidate_item_id = resolution.candidate_item_id;
  mutation.candidate_revision = resolution.candidate_revision;
  mutation.original_content = persistence::OriginalContent{
      resolution.request_id, center->id, center->name, entry, resolution.entry_hash, std::nullopt};
  return CheckedAgentConflict{std::move(mutation), std::move(*folder)};
}

base::MessageResult<void> plan_agent_conflict_entry(persistence::AgentConflictMutation& mutation,
                                                    std::string_view request_id) {
  mutation.backup = CORVANE_TRY(plan_entry_backup(mutation.entry.entry_path, request_id, 0));
  mutation.creation = CORVANE_TRY(plan_occupied_entry_creation(
      mutation.entry.entry_path, mutation.entry.target_path, request_id, 0));
  return {};
}

base::MessageResult<void> apply_agent_conflict_on_disk(
    const persistence::StateStore& store, const AgentConflictContext& context,
    std::string_view request_id, persistence::AgentConflictMutation& mutation,
    const std::optional<persistence::ContentBundle>& folder) {
  if (!mutation.original_content) return persistence::fail(k_application_recovery_required);
  persistence::OriginalContent& original = *mutation.original_content;
  CORVANE_TRY(originals::create_original_directory(original, store));
  CORVANE_TRY(persist(store, request_id, mutation));
  reached(context, AgentConflictStep::original_folder_recorded);

  if (!folder) return persistence::fail(k_agent_conflict_stale);
  CORVANE_TRY(originals::store_agent_original_content(original, store, *folder));
  CORVANE_TRY(
      originals::store_original_permissions(original, store, mutation.entry.entry_path, *folder));
  reached(context, AgentConflictStep::original_stored);

  CORVANE_TRY(persistence::validate_agent_root(mutation.entry.home_path, mutation.entry.root_path));

  if (!mutation.creation) return persistence::fail(k_application_recovery_required);
  auto staged = stage_entry_creation(*mutation.creation);
  CORVANE_TRY(persist(store, request_id, mutation));
  if (!staged) return std::unexpected(std::move(staged).error());
  reached(context, AgentConflictStep::creation_staged);

  if (!mutation.backup) return persistence::fail(k_application_recovery_required);
  CORVANE_TRY(move_entry_to_backup(*mutation.backup));
  reached(context, AgentConflictStep::moved_aside);

  CORVANE_TRY(publish_staged_entry(*mutation.creation));
  // The link and the user's folder moved aside beside it are durable before the commit, after
  // which that folder goes (its saved original is durable already).
  CORVANE_TRY(flush_entry_folder(mutation.entry.entry_path.parent_path()));
  reached(context, AgentConflictStep::published);
  return {};
}

base::MessageResult<void> check_agent_conflict_before_commit(
    const persistence::StateStore& store, const persistence::AgentConflictMutation& mutation) {
  const auto stored = CORVANE_TRY(persistence::stored_artifact_content_hash(
      store.content_root(), mutation.center.artifact_hash));
  if (!stored || *stored != mutation.expected_center_hash.value_or(mutation.center.artifact_hash)) {
    return persistence::fail(k_agent_conflict_stale);
  }
  if (!mutation.original_content) return persistence::fail(k_application_recovery_required);
  CORVANE_TRY(originals::load_agent_original(*mutation.original_content, store));
  if (!mutation.backup) return persistence::fail(k_agent_conflict_stale);
  const auto moved = CORVANE_TRY(read_folder(mutation.backup->backup, mutation.center.name));
  if (!moved ||
      content_contracts::content_hash(*moved) != mutation.original_content->content_hash) {
    return persistence::fail(k_agent_conflict_stale);
  }
  return {};
}

base::MessageResult<void> finish_agent_conflict(
    const persistence::StateStore& store, std::string_view request_id,
    const persistence::AgentConflictMutation& mutation) {
  if (mutation.replacement) CORVANE_TRY(finish_replacement(*mutation.replacement));
  // After the commit the link is the agent's entry like any other: one taken away or replaced
  // by the user since is left as they left it (the skill's row then reads it as missing or
  // occupied); only this resolution's own staging link may still go.
  if (mutation.creation) CORVANE_TRY(discard_staged_entry(*mutation.creation));
  if (mutation.backup) CORVANE_TRY(remove_entry_backup(*mutation.backup));
  return persistence::update_mutation_state(store, request_id, "completed");
}

base::MessageResult<void> roll_back_agent_conflict(
    const persistence::StateStore& store, std::string_view request_id,
    const persistence::AgentConflictMutation& mutation) {
  CORVANE_TRY(undo_creation(mutation));
  if (mutation.backup && !CORVANE_TRY(put_back_saved_original(store, request_id, mutation))) {
    if (CORVANE_TRY(keep_aside_as_saved_original(store, mutation))) return {};
    CORVANE_TRY(restore_entry_from_backup(*mutation.backup));
  }
  // The journal format also carries an exchange and a rename; put the folder back for those too.
  if (mutation.replacement) CORVANE_TRY(undo_replacement(*mutation.replacement));
  if (mutation.rename_path) CORVANE_TRY(restore_conflict_entry(mutation));
  if (mutation.original_content) {
    CORVANE_TRY(discard_saved_original(store, *mutation.original_content));
  }
  return {};
}

base::MessageResult<AgentConflictOutcome> store_resolve_agent_conflict(
    const persistence::StateStore& store, const AgentConflictContext& context,
    const AgentConflictResolution& resolution) {
  if (!base::Uuid::parse(resolution.request_id) || resolution.fingerprint.empty()) {
    return persistence::fail(k_invalid_application_request);
  }
  auto lock = store.acquire_mutation_lock();
  if (!lock) return persistence::fail(persistence::store_error_message(lock.error()));
  if (auto done = CORVANE_TRY(
          load_agent_conflict_mutation(store, resolution.request_id, resolution.fingerprint))) {
    return AgentConflictOutcome(AgentConflictCompleted{*done});
  }
  auto blocked = persistence::inactive_agents_using_center(store, resolution.center.id);
  if (!blocked) return std::unexpected(std::move(blocked).error());
  if (*blocked && !(*blocked)->empty()) {
    return AgentConflictOutcome(AgentConflictBlocked{std::move(**blocked)});
  }

  CheckedAgentConflict checked = CORVANE_TRY(check_agent_conflict_request(store, resolution));
  persistence::AgentConflictMutation& mutation = checked.mutation;
  CORVANE_TRY(persistence::check_pending_mutation_overlap(store, agent_conflict_scope(mutation),
                                                          context.pending_scope));
  CORVANE_TRY(plan_agent_conflict_entry(mutation, resolution.request_id));
  {
    const std::string payload = CORVANE_TRY(serialize_agent_conflict_mutation(mutation));
    CORVANE_TRY(persistence::insert_agent_conflict_mutation(store, resolution.request_id, payload));
  }
  reached(context, AgentConflictStep::journaled);

  auto changed =
      apply_agent_conflict_on_disk(store, context, resolution.request_id, mutation,
                                   std::optional<persistence::ContentBundle>(checked.folder));
  if (changed) changed = check_agent_conflict_before_commit(store, mutation);
  if (changed) changed = commit_agent_conflict_resolution(mutation, store, resolution.request_id);
  if (!changed) {
    if (!roll_back_agent_conflict(store, resolution.request_id, mutation)) {
      return persistence::fail(k_application_recovery_required);
    }
    CORVANE_TRY(persistence::update_mutation_state(store, resolution.request_id, "rolled_back"));
    return std::unexpected(std::move(changed).error());
  }
  reached(context, AgentConflictStep::committed);
  if (!finish_agent_conflict(store, resolution.request_id, mutation)) {
    return persistence::fail(k_application_committed_cleanup_pending);
  }
  return AgentConflictOutcome(AgentConflictCompleted{resolution.request_id});
}

}  // namespace corvane::lifecycle::conflicts
