/*
 * Puts a saved agent original back where the center's managed link stands, or copies it out to an
 * export path, as a journaled change that can be undone or completed after an interruption. Both
 * ways in end in store_restore_agent_original, which takes the mutation lock, answers repeated
 * requests, checks the target, journals a Restore, and then applies, commits and cleans up. That
 * Restore record is the shared state: the staging identity and the planned moves are journaled
 * before the steps that depend on them, so recovery can work from the payload. A failure up to the
 * commit is rolled back; after it the work only goes forward, because cleanup removes the saved
 * copy.
 */
#include "corvane/lifecycle/originals/original_restore.hpp"

#include <memory>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/batches/application_commits.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle::originals {
namespace {

using native_config::entry_exists;
using native_config::k_application_recovery_required;
using native_config::read_entry_identity;

bool is_export(const persistence::AgentOriginalRestoreRequest& request) {
  return request.export_to.has_value();
}

// An export request built here also carries the original's agent entry, so code that needs the
// place being written must ask for it here and not read entry.entry_path.
std::filesystem::path target_of(const persistence::AgentOriginalRestoreRequest& request) {
  return request.export_to ? *request.export_to : request.entry.entry_path;
}

base::MessageResult<std::string> payload_of(const persistence::Restore& restore) {
  auto text = json::to_record_text(restore);
  if (!text) return std::unexpected(text.error().to_string());
  return std::move(*text);
}

// Writes the whole record again under the request id, so the caller has to update the Restore
// first. The insert flag is true for the first write of a request and false for the later ones.
base::MessageResult<void> journal(const persistence::StateStore& store,
                                  const persistence::Restore& restore, bool insert) {
  const auto payload = CORVANE_TRY(payload_of(restore));
  return persistence::upsert_prepared_mutation(store, insert, restore.request.request_id, payload);
}

base::MessageResult<std::filesystem::path> canonical_folder(const std::filesystem::path& path) {
  auto resolved = platform::real_path(path);
  if (!resolved) return persistence::fail(k_export_destination_invalid);
  return std::move(*resolved);
}

// A center renamed or given another artifact hash since the request was made no longer matches,
// and the request is then refused as stale.
bool same_center(const persistence::CenterSnapshot& a, const persistence::CenterSnapshot& b) {
  return a.id == b.id && a.name == b.name && a.artifact_hash == b.artifact_hash &&
         a.origin_item_id == b.origin_item_id;
}

// Putting an original back writes the agent's skills folder (a working folder, the link moved
// aside, the original in its place): one that may not be written is named before anything is
// journaled or staged, as for an application.
base::MessageResult<void> check_agent_folder_writable(const std::filesystem::path& folder) {
  auto writable = platform::directory_writable(folder);
  if (!writable) return std::unexpected(writable.error().message);
  if (!*writable) return persistence::fail("agent_root_unwritable");
  return {};
}

base::MessageResult<void> check_center_unchanged(const OriginalRestoreContext& context,
                                                 const persistence::CenterSnapshot& expected) {
  const auto center = CORVANE_TRY(context.load_center_with_origin(expected.id));
  if (!center || !same_center(*center, expected)) return persistence::fail(k_agent_conflict_stale);
  return {};
}

// Runs twice: before anything is journaled, and again after staging, since the target may change
// while files are being written. It expects an untouched target, so it cannot be used once the
// link has been moved aside.
base::MessageResult<void> check_original_restore_target(
    const OriginalRestoreContext& context, const persistence::AgentOriginalRestoreRequest& request,
    const persistence::OriginalContent& original) {
  if (is_export(request)) {
    CORVANE_TRY(check_original_export_destination(request));
    if (original.id != request.original_id || original.center_id != request.center.id) {
      return persistence::fail(k_agent_conflict_stale);
    }
    CORVANE_TRY(check_center_unchanged(context, request.center));
    if (CORVANE_TRY(entry_exists(*request.export_to)))
      return persistence::fail(k_export_destination_exists);
    return {};
  }
  const auto& entry = request.entry;
  CORVANE_TRY(context.validate_agent_entry_plan(request.center, entry));
  CORVANE_TRY(persistence::validate_agent_root(entry.home_path, entry.root_path));
  // The saved entry has to name the same agent and the same three paths as the request, so an
  // original goes back only to the place recorded with it.
  if (original.id != request.original_id || original.center_id != request.center.id ||
      original.entry.agent_id != entry.agent_id ||
      !platform::paths_equal(original.entry.entry_path, entry.entry_path) ||
      !platform::paths_equal(original.entry.root_path, entry.root_path) ||
      !platform::paths_equal(original.entry.home_path, entry.home_path)) {
    return persistence::fail(k_agent_conflict_stale);
  }
  CORVANE_TRY(check_center_unchanged(context, request.center));
  if (!CORVANE_TRY(context.entry_is_managed_link(request.center, entry))) {
    return persistence::fail(k_agent_conflict_stale);
  }
  // Being a managed link is not enough: the entry must also have the identity the request was made
  // against, so a link put there since then counts as a conflict.
  auto identity = persistence::entry_identity_text_of_path(entry.entry_path);
  if (!identity) return std::unexpected(identity.error());
  if (*identity != request.expected_entry_identity)
    return persistence::fail(k_agent_conflict_stale);
  return {};
}

// Looks at the surroundings of the target and not at the target itself, so it can still pass
// halfway through a change, when check_original_restore_target no longer would. Rollback and
// recovery depend on that.
base::MessageResult<void> check_target_folder(const persistence::Restore& restore) {
  if (is_export(restore.request)) return check_original_export_destination(restore.request);
  return persistence::validate_agent_root(restore.request.entry.home_path,
                                          restore.request.entry.root_path);
}

// The target is still the folder the publication moved there: its place, its parent and its
// identity, whatever has been written inside it since.
base::MessageResult<void> verify_published_folder(const persistence::Restore& restore) {
  CORVANE_TRY(check_target_folder(restore));
  if (!restore.publication) return persistence::fail(k_application_recovery_required);
  auto identity = platform::read_file_identity(restore.publication->backup);
  if (!identity) return std::unexpected(identity.error().message);
  if (!entry_identity_matches(restore.publication->original, *identity)) {
    return persistence::fail(k_application_recovery_required);
  }
  return {};
}

// Fills in the staging identity and the publication on the caller's record, which the caller then
// needs for the commit or the rollback.
base::MessageResult<void> apply_original_restore(const persistence::StateStore& store,
                                                 const OriginalRestoreContext& context,
                                                 persistence::Restore& restore,
                                                 const content_contracts::ContentBundle& bundle) {
  const auto& request = restore.request;
  if (auto made = platform::make_directory(restore.staging_root, 0700); !made) {
    return std::unexpected(made.error().message);
  }
  // Journaled while the folder is still empty: remove_restore_staging deletes a folder with
  // content only when its identity was recorded. Staging first would leave files that recovery
  // refuses to remove after a crash.
  restore.staging_identity = CORVANE_TRY(read_entry_identity(restore.staging_root));
  CORVANE_TRY(journal(store, restore, false));
  auto staged = persistence::stage_artifact(restore.staging_root, request.request_id, bundle);
  if (!staged) return std::unexpected(staged.error().message());
  // The kept bits are set on the staged copy, so the folder already has its final modes when it
  // appears at the target.
  CORVANE_TRY(apply_original_permissions(restore.original, store, staged->staged_path, bundle));
  CORVANE_TRY(check_original_restore_target(context, request, restore.original));
  // Frees the target's name. This move was already in the first journal record, so a crash right
  // after it can be undone. An export has no link to move.
  if (restore.managed_backup)
    CORVANE_TRY(native_config::move_entry_to_backup(*restore.managed_backup));
  // Publishing reuses the backup step in the other direction: the staged folder is the entry and
  // the target is its backup place. So publication->backup is the target path, and
  // publication->original is the identity of the staged folder, which must exist by now.
  restore.publication = CORVANE_TRY(native_config::new_entry_backup(
      restore.staging_root / persistence::k_staging_folder / request.request_id,
      target_of(request)));
  // The planned move must be on record before it is made. Otherwise a crash after the move would
  // leave a folder at the target that rollback knows nothing about, in the way of the link it has
  // to put back.
  CORVANE_TRY(journal(store, restore, false));
  CORVANE_TRY(native_config::move_entry_to_backup(*restore.publication));
  // The folder put back, its staging folder and the link moved aside all have their names in
  // the target's folder: durable before the commit, after which the saved copy goes.
  CORVANE_TRY(flush_entry_folder(target_of(request).parent_path()));
  return verify_original_publication(store, restore);
}

// The qualified name reaches the commit in the outer namespace, which has the same name and takes
// its arguments in the other order.
base::MessageResult<void> commit_original_restore(const persistence::StateStore& store,
                                                  const persistence::Restore& restore) {
  return lifecycle::commit_original_restore(restore, store);
}

// Recovery may run this again after an interruption; the staging and saved copy steps both accept
// that their folder is already gone. The saved copy goes last, and it goes after an export too,
// not just after a restore.
base::MessageResult<void> cleanup_after_commit(const persistence::StateStore& store,
                                               const persistence::Restore& restore) {
  if (restore.managed_backup) {
    CORVANE_TRY(native_config::remove_entry_backup(*restore.managed_backup));
  }
  CORVANE_TRY(remove_restore_staging(restore));
  return cleanup_original_restore(restore.original, store);
}

}  // namespace

// Gives an empty optional for an unknown id, the id itself for a completed request, and an error
// for the rest. The kind and the fingerprint are compared before the state, so an id reused for a
// different request is a conflict even if the first one completed.
base::MessageResult<std::optional<std::string>> check_original_restore_replay(
    const persistence::StateStore& store, std::string_view request_id,
    std::string_view fingerprint) {
  auto row = persistence::with_connection<persistence::TextFamily>(
      store.database(), [&](persistence::Connection& connection) {
        return persistence::text_result(connection.query_optional(
            "SELECT kind, state, payload FROM mutations WHERE id = ?1",
            persistence::read_columns<std::string, std::string, std::string>,
            std::string(request_id)));
      });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  const auto& [kind, state, payload] = **row;
  if (kind != persistence::mutation_kind_restore_agent_original)
    return persistence::fail(k_application_request_conflict);
  auto restore = json::read_stored_record<persistence::Restore>(payload);
  if (!restore) return std::unexpected(restore.error().to_string());
  if (restore->request.fingerprint != fingerprint)
    return persistence::fail(k_application_request_conflict);
  if (state == "completed") return std::optional<std::string>(std::string(request_id));
  if (state == "rolled_back") return persistence::fail(k_application_request_rolled_back);
  // The change was started but neither completed nor rolled back, so it has to be recovered before
  // this id can get an answer.
  return persistence::fail(k_application_recovery_required);
}

base::MessageResult<ResolvedExportDestination> resolve_export_destination(
    const std::filesystem::path& content_root, const std::filesystem::path& destination) {
  const auto& text = destination.native();
  // A NUL inside the text would end the path early in a system call, so the folder written would
  // not be the one checked here.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
    return persistence::fail(k_export_destination_invalid);
  }
  // Only the parent is resolved below, and the last name is joined to it as given. With
  // "/srv/out/.." that would be the parent "/srv/out" and the name "..", which leads back to
  // "/srv".
  for (const auto& part : destination) {
    if (part == "." || part == "..") return persistence::fail(k_export_destination_invalid);
  }
  // Trailing separators leave an empty file name, so they are cut: "/srv/out/skill/" becomes
  // "/srv/out/skill". For "/" the loop stops at once, no name is left, and the destination is
  // refused.
  auto trimmed = destination;
  while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  if (!trimmed.has_filename() || trimmed.parent_path() == trimmed) {
    return persistence::fail(k_export_destination_invalid);
  }
  // The last name is not resolved, since nothing should exist there yet; its parent does have to
  // resolve.
  const auto parent = CORVANE_TRY(canonical_folder(trimmed.parent_path()));
  const auto resolved = parent / trimmed.filename();
  if (!content_root.has_parent_path() || content_root.parent_path() == content_root) {
    return persistence::fail(k_export_destination_invalid);
  }
  // Both sides of the comparison have their links resolved, so a destination that reaches the
  // store through a link is refused as well.
  const auto store_root = CORVANE_TRY(canonical_folder(content_root.parent_path()));
  // Nothing is exported into the private store.
  if (platform::path_starts_with(resolved, store_root))
    return persistence::fail(k_export_destination_invalid);
  return ResolvedExportDestination{resolved, parent};
}

// Repeated at each stage of an export, because the parent folder belongs to the user and may be
// moved or replaced between the request, the publication and a later recovery.
base::MessageResult<void> check_original_export_destination(
    const persistence::AgentOriginalRestoreRequest& request) {
  if (!request.export_to || !request.export_to->has_parent_path() ||
      request.export_to->parent_path() == *request.export_to) {
    return persistence::fail(k_export_destination_invalid);
  }
  const auto parent = request.export_to->parent_path();
  const auto resolved = CORVANE_TRY(canonical_folder(parent));
  // The request holds an already resolved parent, so a difference here means that some part of the
  // path has since become a link.
  if (!platform::paths_equal(resolved, parent))
    return persistence::fail(k_export_destination_invalid);
  auto status = platform::inspect_entry(parent);
  if (!status || !status->is_directory()) return persistence::fail(k_export_destination_invalid);
  auto identity = persistence::entry_identity_text_of_path(parent);
  if (!identity) return std::unexpected(identity.error());
  // A new folder created at the same path passes the path comparison; the recorded identity tells
  // it from the one that was chosen.
  if (request.export_parent_identity != *identity)
    return persistence::fail(k_export_destination_invalid);
  return {};
}

// The first check shows that the target is the folder that was moved there, the hash that its
// content is still the saved original. Recovery after the commit uses only the first, because
// edits are allowed by then.
base::MessageResult<void> verify_original_publication(const persistence::StateStore&,
                                                      const persistence::Restore& restore) {
  CORVANE_TRY(verify_published_folder(restore));
  const auto target = restore.publication->backup;
  auto observation =
      persistence::scan_artifact_health(target, restore.original.name, "agent_original");
  if (observation.kind == persistence::ContentObservation::Kind::unreadable) {
    return std::unexpected(observation.reason);
  }
  if (observation.kind == persistence::ContentObservation::Kind::missing ||
      content_contracts::content_hash(observation.bundle) != restore.original.content_hash) {
    return persistence::fail(k_application_recovery_required);
  }
  return {};
}

base::MessageResult<void> remove_restore_staging(const persistence::Restore& restore) {
  // Nothing there counts as done, so cleanup and rollback can both be repeated.
  if (!CORVANE_TRY(entry_exists(restore.staging_root))) return {};
  if (!restore.staging_identity) {
    // Made, but the process ended before its identity was journaled: nothing was staged into
    // it yet, so only an empty real folder at this request's own name can be ours.
    auto status = platform::inspect_entry(restore.staging_root);
    if (status && status->is_directory() && std::filesystem::is_empty(restore.staging_root) &&
        platform::remove_empty_directory(restore.staging_root)) {
      return {};
    }
    return persistence::fail(k_application_recovery_required);
  }
  // The whole tree is deleted below, so the folder must still have the identity journaled when it
  // was made. Another folder under the same name is left alone.
  auto identity = platform::read_file_identity(restore.staging_root);
  if (!identity) return std::unexpected(identity.error().message);
  if (!restore.staging_identity || !entry_identity_matches(*restore.staging_identity, *identity)) {
    return persistence::fail(k_application_recovery_required);
  }
  if (auto removed = platform::remove_tree(restore.staging_root); !removed) {
    return std::unexpected(removed.error().message);
  }
  return {};
}

// The state changes last: if cleanup stops midway the row is not yet completed, and recovery runs
// the cleanup again.
base::MessageResult<void> finish_original_restore(const persistence::StateStore& store,
                                                  const persistence::Restore& restore) {
  CORVANE_TRY(cleanup_after_commit(store, restore));
  return persistence::update_mutation_state(store, restore.request.request_id, "completed");
}

// Undoes the moves in reverse order: the published folder leaves the target, then the link takes
// its name back, and the staging folder goes last because the published folder has returned into
// it. The saved copy in the store is not touched.
base::MessageResult<void> rollback_original_restore(const persistence::StateStore& store,
                                                    const persistence::Restore& restore) {
  CORVANE_TRY(check_target_folder(restore));
  if (restore.publication) {
    const auto& target = restore.publication->backup;
    if (CORVANE_TRY(entry_exists(target))) {
      auto identity = platform::read_file_identity(target);
      // If the published folder is at the target, its content must still match the saved hash
      // before it is taken back. It would be deleted with the staging folder, and changes made in
      // it would be lost, so a mismatch stops the rollback.
      if (identity && entry_identity_matches(restore.publication->original, *identity)) {
        CORVANE_TRY(verify_original_publication(store, restore));
      }
    }
    CORVANE_TRY(native_config::restore_entry_from_backup(*restore.publication));
  }
  if (restore.managed_backup) {
    CORVANE_TRY(native_config::restore_entry_from_backup(*restore.managed_backup));
  }
  return remove_restore_staging(restore);
}

base::MessageResult<RestoreOutcome> store_restore_agent_original(
    const persistence::StateStore& store, const OriginalRestoreContext& context,
    const persistence::AgentOriginalRestoreRequest& request) {
  if (!base::Uuid::parse(request.request_id) || request.fingerprint.empty()) {
    return persistence::fail(k_invalid_application_request);
  }
  // Taken before the replay check, so two calls with the same id cannot both find no row and both
  // start.
  auto lock = store.acquire_mutation_lock();
  if (!lock) return std::unexpected(persistence::store_error_message(lock.error()));
  // Must come before the other checks: after a completed restore the link and the saved copy are
  // gone, and a repeated request would fail there instead of getting its answer.
  if (auto done = CORVANE_TRY(
          check_original_restore_replay(store, request.request_id, request.fingerprint))) {
    return RestoreOutcome(RestoreDone{*done});
  }
  if (!is_export(request)) {
    // Reported as an outcome and not as an error, with nothing journaled yet. An export leaves the
    // agents' folders alone, so it skips this.
    auto blocked = persistence::inactive_agents_using_center(store, request.center.id);
    if (!blocked) return std::unexpected(blocked.error());
    if (*blocked && !(*blocked)->empty()) return RestoreOutcome(RestoreBlocked{**blocked});
  }
  const auto original = CORVANE_TRY(load_original_content(store, request.original_id));
  CORVANE_TRY(check_original_restore_target(context, request, original));
  // Reads the copy and checks its hash before the journal is written, so a damaged copy fails with
  // nothing to undo.
  const auto bundle = CORVANE_TRY(load_agent_original(original, store));
  const auto target = target_of(request);
  if (!target.has_parent_path() || target.parent_path() == target) {
    return persistence::fail(k_agent_conflict_stale);
  }
  // Placed beside the target: for "/srv/skills/notes" it is "/srv/skills/.corvane-restore-"
  // followed by the request id. One flush of that parent then covers the names of the target and
  // of the staging folder.
  const auto staging_root = target.parent_path() / (".corvane-restore-" + request.request_id);
  if (CORVANE_TRY(entry_exists(staging_root)))
    return persistence::fail(k_application_recovery_required);
  if (!is_export(request)) CORVANE_TRY(check_agent_folder_writable(target.parent_path()));

  persistence::Restore restore;
  restore.request = request;
  restore.original = original;
  restore.staging_root = staging_root;
  if (!is_export(request)) {
    // Only planned here; the link moves in apply_original_restore. Planning it now puts it into
    // the first journal record.
    restore.managed_backup = CORVANE_TRY(
        native_config::plan_entry_backup(request.entry.entry_path, request.request_id, 0));
  }
  // The scope is derived from the record, so the record is built first; checking before the insert
  // means a refused request leaves no row.
  if (auto overlap = persistence::check_pending_mutation_overlap(
          store, original_restore_scope(restore), context.pending_scope);
      !overlap) {
    return std::unexpected(overlap.error());
  }
  // Up to here a plain return is enough. From here on a failure has to pass through the rollback
  // below, or the row stays pending.
  CORVANE_TRY(journal(store, restore, true));

  auto changed = apply_original_restore(store, context, restore, bundle);
  if (changed) changed = commit_original_restore(store, restore);
  if (changed) {
    // The commit stands even if cleanup fails. Rolling back is no longer possible, as the saved
    // copy may be partly removed, so the caller is told that cleanup is pending.
    if (auto finished = finish_original_restore(store, restore); !finished) {
      return persistence::fail(k_application_committed_cleanup_pending);
    }
    return RestoreOutcome(RestoreDone{request.request_id});
  }
  if (!rollback_original_restore(store, restore))
    return persistence::fail(k_application_recovery_required);
  // The id is used up: sending it again reports the rollback, so a new try needs a new id. The
  // caller gets the error that caused the rollback.
  CORVANE_TRY(persistence::update_mutation_state(store, request.request_id, "rolled_back"));
  return std::unexpected(changed.error());
}

// Turns an export into a restore request with export_to set. It does not hold the mutation lock;
// store_restore_agent_original takes it and checks again.
base::MessageResult<RestoreOutcome> store_export_agent_original(
    const persistence::StateStore& store, const OriginalRestoreContext& context,
    const OriginalExportRequest& request) {
  if (!base::Uuid::parse(request.request_id) || request.fingerprint.empty()) {
    return persistence::fail(k_invalid_application_request);
  }
  // Asked here as well because a completed export has removed the original's row, and loading it
  // below would fail for a repeated request.
  if (auto done = CORVANE_TRY(
          check_original_restore_replay(store, request.request_id, request.fingerprint))) {
    return RestoreOutcome(RestoreDone{*done});
  }
  const auto original = CORVANE_TRY(load_original_content(store, request.original_id));
  const auto center = CORVANE_TRY(context.load_center_with_origin(request.center_id));
  if (!center) return persistence::fail(k_skill_not_found);
  const auto resolved =
      CORVANE_TRY(resolve_export_destination(store.content_root(), request.destination));
  // Ties the request to this very parent folder; check_original_export_destination compares
  // against it at each later step.
  auto parent_identity = persistence::entry_identity_text_of_path(resolved.canonical_parent);
  if (!parent_identity) return std::unexpected(parent_identity.error());

  persistence::AgentOriginalRestoreRequest restore_request;
  restore_request.export_to = resolved.destination;
  restore_request.export_parent_identity = *parent_identity;
  restore_request.original_id = request.original_id;
  restore_request.center = *center;
  restore_request.entry = original.entry;
  restore_request.request_id = request.request_id;
  restore_request.fingerprint = request.fingerprint;
  return store_restore_agent_original(store, context, restore_request);
}

base::MessageResult<void> recover_original_restore(const persistence::StateStore& store,
                                                   std::string_view mutation_id,
                                                   std::string_view state,
                                                   std::string_view payload) {
  auto restore = json::read_stored_record<persistence::Restore>(payload);
  if (!restore) return std::unexpected(restore.error().to_string());
  if (restore->request.request_id != mutation_id)
    return persistence::fail(k_application_recovery_required);
  // Not committed yet, so the saved copy is still in the store and the target can be put back as
  // it was.
  if (state == "prepared") {
    CORVANE_TRY(rollback_original_restore(store, *restore));
    return persistence::update_mutation_state(store, mutation_id, "rolled_back");
  }
  // The copy was verified in place before the commit; since then the folder is the user's (or
  // the agent's), and an edit made in it is no reason to hold the change for good. It only has
  // to be the folder the restore put there.
  if (state != "completed") CORVANE_TRY(verify_published_folder(*restore));
  CORVANE_TRY(cleanup_after_commit(store, *restore));
  return persistence::update_mutation_state(store, mutation_id, "completed");
}

// Names what the change touches, for the overlap check against other pending changes. An export
// changes no agent, so it claims just the center and its destination.
persistence::MutationScope original_restore_scope(const persistence::Restore& restore) {
  persistence::MutationScope scope;
  scope.center_ids.insert(restore.request.center.id);
  if (!is_export(restore.request)) scope.agent_ids.insert(restore.request.entry.agent_id);
  scope.paths.insert(target_of(restore.request));
  return scope;
}

// Rebuilds the scope from a stored payload by the same rules as for a new request, so both sides
// of an overlap check agree.
base::MessageResult<persistence::MutationScope> pending_original_restore_scope(
    std::string_view payload) {
  auto restore = json::read_stored_record<persistence::Restore>(payload);
  if (!restore) return std::unexpected(restore.error().to_string());
  return original_restore_scope(*restore);
}

}  // namespace corvane::lifecycle::originals
