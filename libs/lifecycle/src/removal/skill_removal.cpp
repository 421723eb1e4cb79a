/*
 * Removes a managed skill from the library: its entries in agents' folders, its stored artifact,
 * its database rows and its version ref in Git. A caller reads the impact with
 * query_managed_skill; store_remove_skill checks that it still holds, then plans, journals, moves
 * objects aside, commits the deletion of the rows and deletes what was moved. Up to the commit the
 * moves can be undone from the backups in the plan; after it the removal only goes forward.
 * Recovery reads that plan from the journal and calls the same roll-back and finish functions, so
 * they may meet work that is partly done.
 */
#include "corvane/lifecycle/removal/skill_removal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "corvane/base/clock.hpp"
#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/library_error.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_classification.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/lifecycle/originals/agent_original_storage.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/catalog_lookups.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/catalog/library_catalog.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle {
namespace {

// Compares component by component, not character by character. `/a/b` sorts before `/a-b`, because
// the component `a` is less than `a-b`, although `-` comes before `/` as a character.
bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return platform::path_components(a.native()) < platform::path_components(b.native());
}

struct ImpactRows {
  ManagedSkillCenter center;
  std::vector<std::string> agent_ids;
  std::vector<persistence::ManagedEntryPathsRow> entries;
  std::optional<CenterOriginSource> origin;
  std::uint64_t version_count = 0;
};

// Decides whether a preview still holds. `stored_content` takes part, so a change to the library's
// copy of the files makes the preview stale even when no database row has changed. The agent ids
// are compared position by position, which needs both sides sorted in the same way.
bool same_impact(const ContentRemovalImpact& a, const ContentRemovalImpact& b) {
  return a.center_id == b.center_id && a.name == b.name && a.artifact_hash == b.artifact_hash &&
         a.direct_agent_ids == b.direct_agent_ids &&
         path_lists_eq(a.managed_entry_paths, b.managed_entry_paths) &&
         a.source_id == b.source_id && a.source_item_id == b.source_item_id &&
         a.version_count == b.version_count && entry_record_lists_eq(a.subagents, b.subagents) &&
         a.stored_content == b.stored_content;
}

// What the library's copy of an artifact holds now, as ContentRemovalImpact::stored_content.
std::string stored_content_of(const persistence::StateStore& store,
                              const std::string& artifact_hash) {
  // A failed measurement does not fail the query: its reason becomes part of the text, so it can
  // be shown and compared like a hash. The result is a hash, `missing`, or `unreadable: ` followed
  // by the reason.
  auto measured = persistence::stored_artifact_content_hash(store.content_root(), artifact_hash);
  if (!measured) return "unreadable: " + measured.error();
  return measured->value_or("missing");
}

// The id becomes the last part of a ref name and of a file path, so only ASCII letters, digits,
// `_` and `-` pass. `my-skill_2` is accepted; `../x`, `a.b` and an empty id are not.
bool valid_center_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// An entry is ours only when it is the link we made, or an equal copy that is still the very
// folder we recorded. A plain folder with no recorded identity may be the user's own copy; its
// bytes would be lost with the artifact, so it stays where it is.
bool removal_entry_controlled(const persistence::ManagedEntryPathsRow& row) {
  if (!entry_is_controlled(row.entry_path, row.expected_target_path, row.entry_identity_json)) {
    return false;
  }
  // A recorded identity has already been weighed by the check above, so nothing more is asked.
  // Without one the entry has to be a link to the expected target. A link that can't be read
  // counts as not controlled, which leaves the entry in place.
  if (row.entry_identity_json) return true;
  auto links = persistence::entry_links_to(row.entry_path, row.expected_target_path);
  return links && *links;
}

// Moving a link aside writes the agent's skills folder: one that may not be written is named
// before anything moves, not met halfway as a failed step.
base::MessageResult<void> check_entry_folder_writable(const std::filesystem::path& entry) {
  auto writable = platform::directory_writable(entry.parent_path());
  // A check that could not be made passes on the platform's message; a clear answer of "not
  // writable" becomes `agent_root_unwritable`.
  if (!writable) return std::unexpected(writable.error().message);
  if (!*writable) return persistence::fail("agent_root_unwritable");
  return {};
}

// Creates the folders above the removal path but not its last component. A bare name has an empty
// parent and `/` is its own parent, so both are refused.
base::MessageResult<void> ensure_removal_parent(const std::filesystem::path& removal) {
  const std::filesystem::path parent = removal.parent_path();
  if (parent.empty() || parent == removal)
    return persistence::fail(k_removal_staging_has_no_parent);
  std::error_code error;
  // Folders that already exist are no error here, so the call can be repeated.
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(error.message());
  return {};
}

// The artifact moved aside is deleted, unless some row of the library still names its hash (a
// version of another skill, an entry still pointing at it): then it goes back where it was.
base::MessageResult<void> finish_artifact_removal(const persistence::StateStore& store,
                                                  const ContentRemovalImpact& impact,
                                                  const persistence::EntryBackup& backup) {
  // The number of skills sharing the artifact was taken while planning, before the rows went. The
  // question is asked again here, and a query that fails returns before anything is deleted.
  if (CORVANE_TRY(entry_exists(backup.backup))) {
    auto referenced = persistence::artifact_hash_referenced(store, impact.artifact_hash);
    if (!referenced) return std::unexpected(persistence::library_error_text(referenced.error()));
    if (*referenced) return restore_entry_from_backup(backup);
    CORVANE_TRY(remove_entry_backup(backup));
  }
  // Reached with no backup left: it was deleted just above, or by an earlier run that stopped
  // before the modes were removed. The modes stay when an artifact stands at its own path again or
  // when a row still names the hash.
  if (CORVANE_TRY(entry_exists(backup.entry))) return {};
  auto referenced = persistence::artifact_hash_referenced(store, impact.artifact_hash);
  if (!referenced) return std::unexpected(persistence::library_error_text(referenced.error()));
  if (*referenced) return {};
  // The artifact's modes go with it, so that publishing the same content again finds the place
  // free.
  auto modes = persistence::remove_artifact_modes(store.content_root(), impact.artifact_hash);
  if (!modes) return std::unexpected(modes.error().message());
  return {};
}

// Walks PATH from left to right and takes the first absolute folder with an executable `git`.
// Empty and relative parts are skipped, because they would depend on the current directory: for
// `bin::/opt/x/bin:/usr/bin` the first file tried is `/opt/x/bin/git`. With no match a fixed path
// is returned without looking at it; remove_version_ref_file tests whether it is there.
std::filesystem::path version_git_program() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      // The last part needs its own case: `npos + 1` wraps round to 0, so `substr` would give the
      // same text again and the loop would not end.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (folder.empty() || folder.front() != '/') continue;
      const std::filesystem::path candidate = std::filesystem::path(folder) / "git";
      if (platform::is_executable_file(candidate)) return candidate;
    }
  }
  return "/usr/bin/git";
}

// Puts a moved object back. One that was never moved (its path still holds the recorded object)
// needs nothing, whatever has appeared at its backup name meanwhile: that is not ours to touch.
base::MessageResult<void> put_back(const persistence::EntryBackup& backup) {
  // The identity is read only when something stands at the path. An object there with another
  // identity is not the recorded one, so control goes on to the restore, whose result is returned.
  if (CORVANE_TRY(entry_exists(backup.entry)) &&
      same_entry_identity(backup.original, CORVANE_TRY(read_entry_identity(backup.entry)))) {
    return {};
  }
  return restore_entry_from_backup(backup);
}

// The observer is optional; an empty one is skipped.
void notify(const SkillRemovalContext& context, RemovalStep step) {
  if (context.observer) context.observer(step);
}

}  // namespace

// Reads the rows in one connection call and builds the impact after it, when the subagent list is
// read and the stored files are measured. store_remove_skill calls this again to test a preview,
// so the same state has to give the same lists in the same order.
base::MessageResult<ContentRemovalImpact> query_managed_skill(const persistence::StateStore& store,
                                                              std::string_view center_id) {
  auto rows = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<ImpactRows>> {
        auto center =
            CORVANE_TRY(persistence::statement_result(query_managed_skill_center(c, center_id)));
        // An unknown id is no database error. It leaves the callback as an empty optional and
        // becomes `k_removal_skill_not_found` outside.
        if (!center) return std::optional<ImpactRows>();
        ImpactRows out;
        out.center = std::move(*center);
        out.agent_ids = CORVANE_TRY(persistence::statement_result(
            c.query_all("SELECT agent_id FROM agent_applications WHERE center_id = ?1 "
                        "ORDER BY agent_id",
                        persistence::read_first_column<std::string>, center_id)));
        out.entries =
            CORVANE_TRY(persistence::statement_result(query_center_entries(c, center_id)));
        out.origin =
            CORVANE_TRY(persistence::statement_result(query_center_origin_source(c, center_id)));
        out.version_count =
            CORVANE_TRY(persistence::statement_result(query_version_count(c, center_id)));
        return std::optional<ImpactRows>(std::move(out));
      });
  if (!rows) return std::unexpected(rows.error());
  if (!*rows) return persistence::fail(k_removal_skill_not_found);
  ImpactRows& found = **rows;

  ContentRemovalImpact impact;
  impact.center_id = found.center.id;
  impact.name = found.center.name;
  impact.artifact_hash = found.center.artifact_hash;
  impact.direct_agent_ids = std::move(found.agent_ids);
  std::sort(impact.direct_agent_ids.begin(), impact.direct_agent_ids.end());
  for (auto& entry : found.entries) impact.managed_entry_paths.push_back(entry.entry_path);
  // Paths with equal components keep the order in which the query returned them.
  std::stable_sort(impact.managed_entry_paths.begin(), impact.managed_entry_paths.end(),
                   path_order_less);
  // A skill without an origin leaves both source ids unset, and removal_mutation_scope then adds
  // no item id.
  if (found.origin) {
    impact.source_id = found.origin->source_id;
    impact.source_item_id = found.origin->item_id;
  }
  impact.version_count = found.version_count;
  impact.subagents = CORVANE_TRY(list_subagents_using_center(store, center_id));
  impact.stored_content = stored_content_of(store, impact.artifact_hash);
  return impact;
}

// Lets a caller ask about folder access ahead of a removal, without an operation id or a plan.
// Entries that are not controlled are passed over, because a removal would not move them. The
// first folder that fails the check ends the loop. Planning makes the same check again for itself.
base::MessageResult<void> check_removal_folders_writable(const persistence::StateStore& store,
                                                         std::string_view center_id) {
  const auto rows = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c)
          -> base::MessageResult<std::vector<persistence::ManagedEntryPathsRow>> {
        return persistence::statement_result(query_center_entries(c, std::string(center_id)));
      });
  if (!rows) return std::unexpected(rows.error());
  for (const persistence::ManagedEntryPathsRow& row : *rows) {
    if (removal_entry_controlled(row)) CORVANE_TRY(check_entry_folder_writable(row.entry_path));
  }
  return {};
}

// Works out what will be moved, and where to, before any of it moves, so that the journal can hold
// the whole plan. Subagents that use the skill, or agent originals still kept for it, refuse the
// removal at the start.
base::MessageResult<RemovalMutation> plan_skill_removal(const persistence::StateStore& store,
                                                        std::string_view operation_id,
                                                        const SkillRemovalRequest& request) {
  const ContentRemovalImpact& impact = request.impact;
  if (!impact.subagents.empty()) return persistence::fail(k_subagent_skill_referenced);
  const auto originals = CORVANE_TRY(originals::list_center_originals(store, impact.center_id));
  if (!originals.empty()) return persistence::fail(k_agent_original_restore_required);
  {
    // Comes before the hash is used to build a path inside the content root.
    auto checked = persistence::check_artifact_hash(impact.artifact_hash);
    if (!checked) return std::unexpected(checked.error().message());
  }

  RemovalMutation mutation;
  mutation.impact = impact;
  mutation.restore_source_decision = request.decision;
  const auto sharing = persistence::with_connection<LifecycleFamily>(
      store.database(), [&](persistence::Connection& c) -> base::MessageResult<std::uint64_t> {
        const auto rows =
            CORVANE_TRY(persistence::statement_result(query_center_entries(c, impact.center_id)));
        for (std::size_t index = 0; index < rows.size(); ++index) {
          const persistence::ManagedEntryPathsRow& row = rows[index];
          // Each row gives one entry, controlled or not, because the paths left in place are
          // reported in the outcome. `controlled` and `backup` go together: both are set below, or
          // the entry keeps `false` and no backup.
          RemovalEntry entry{row.entry_path, row.expected_target_path, false, std::nullopt};
          entry.controlled = removal_entry_controlled(row);
          if (entry.controlled) {
            CORVANE_TRY(check_entry_folder_writable(row.entry_path));
            // `index` counts all rows, not just the controlled ones. With three rows of which the
            // second is not controlled, the backups are planned with 0 and 2.
            entry.backup = CORVANE_TRY(plan_entry_backup(row.entry_path, operation_id, index));
          }
          mutation.entries.push_back(std::move(entry));
        }
        return persistence::statement_result(query_artifact_center_count(c, impact.artifact_hash));
      });
  if (!sharing) return std::unexpected(sharing.error());
  // A stored folder already gone (removed by hand) leaves nothing to move aside; the skill's
  // records and links still go.
  const std::filesystem::path artifact =
      persistence::artifact_path(store.content_root(), impact.artifact_hash);
  // The skill's own rows are still there, so the count includes it: 1 means that no other skill
  // holds this hash and the folder may be moved, 2 means that another skill shares it and it
  // stays.
  mutation.artifact_staged = *sharing < 2 && CORVANE_TRY(entry_exists(artifact));
  // A folder mounted inside the copy (through an agent's link) would stop the removal half-way,
  // with the skill gone and its copy not: it is refused before anything moves.
  if (mutation.artifact_staged && impact.stored_content.ends_with(persistence::k_content_mounted)) {
    return persistence::fail(std::string(persistence::k_scan_failure_prefix) +
                             persistence::k_content_mounted);
  }
  if (mutation.artifact_staged) {
    // The backup is placed by the removal path of this operation, the same path whose parent
    // stage_skill_removal creates before the move.
    mutation.artifact_backup =
        CORVANE_TRY(new_entry_backup(artifact, store.removals_path(operation_id)));
  }
  return mutation;
}

// Has to run before stage_skill_removal. If the process stops while objects are being moved, this
// row is what tells recovery where they came from and where they went.
base::MessageResult<void> journal_skill_removal(const persistence::StateStore& store,
                                                std::string_view operation_id,
                                                const RemovalMutation& mutation) {
  auto payload = json::to_record_text(mutation);
  if (!payload) return std::unexpected(payload.error().message);
  return persistence::insert_remove_skill_mutation(store, operation_id, *payload);
}

// Moves the controlled entries in plan order and the artifact last. The first failure returns at
// once and leaves the earlier objects moved; undoing them is up to the caller, through
// roll_back_skill_removal.
base::MessageResult<void> stage_skill_removal(const persistence::StateStore& store,
                                              std::string_view operation_id,
                                              const RemovalMutation& mutation) {
  for (const RemovalEntry& entry : mutation.entries) {
    if (!entry.controlled) continue;
    // plan_skill_removal gives each controlled entry a backup, so this stops only a plan that was
    // built in another way. Without a backup there is no place to move the entry to.
    if (!entry.backup) return persistence::fail(k_application_recovery_required);
    CORVANE_TRY(move_entry_to_backup(*entry.backup));
  }
  // A shared artifact, or one already gone, stays out of the move, and no removal folder is
  // prepared for it.
  if (!mutation.artifact_staged) return {};
  CORVANE_TRY(ensure_removal_parent(store.removals_path(operation_id)));
  if (!mutation.artifact_backup) return persistence::fail(k_application_recovery_required);
  return move_entry_to_backup(*mutation.artifact_backup);
}

// Deletes what staging moved aside, and may run only once the skill's rows are committed as gone:
// after this the entries can't be put back. When it stops at an error, recovery calls it again
// from the beginning.
base::MessageResult<void> finish_skill_removal(const persistence::StateStore& store,
                                               std::string_view operation_id,
                                               const RemovalMutation& mutation) {
  for (const RemovalEntry& entry : mutation.entries) {
    if (entry.backup) CORVANE_TRY(remove_entry_backup(*entry.backup));
  }
  if (auto failed = persistence::remove_entry_staging(store.content_root(), operation_id)) {
    return std::unexpected(*failed);
  }
  if (!mutation.artifact_staged) return {};
  if (mutation.artifact_backup) {
    return finish_artifact_removal(store, mutation.impact, *mutation.artifact_backup);
  }
  // The plan says the artifact was staged but holds no backup for it, so nothing tells where a
  // folder found here belongs. A folder still present asks for recovery; an absent one means there
  // is nothing left to do.
  if (CORVANE_TRY(entry_exists(store.removals_path(operation_id)))) {
    return persistence::fail(k_application_recovery_required);
  }
  return {};
}

// Undoes staging in reverse: the artifact first, so that links have their target again when they
// return, then the entries from last to first. It also serves a staging that stopped early. If two
// of five entries were moved, put_back finds the other three still in place and leaves them alone.
base::MessageResult<void> roll_back_skill_removal(const persistence::StateStore& store,
                                                  std::string_view operation_id,
                                                  const RemovalMutation& mutation) {
  if (mutation.artifact_staged) {
    if (!mutation.artifact_backup) return persistence::fail(k_application_recovery_required);
    CORVANE_TRY(put_back(*mutation.artifact_backup));
  }
  for (auto entry = mutation.entries.rbegin(); entry != mutation.entries.rend(); ++entry) {
    if (entry->backup) CORVANE_TRY(put_back(*entry->backup));
  }
  // Comes last, because an object that could not be put back returns earlier and leaves the
  // staging data where it is.
  if (auto failed = persistence::remove_entry_staging(store.content_root(), operation_id)) {
    return std::unexpected(*failed);
  }
  return {};
}

// Deletes the skill's ref in the versions repository, through Git where Git is present and as a
// plain file otherwise. A ref that is already gone counts as success, so recovery can call this
// again.
base::MessageResult<void> remove_version_ref_file(const persistence::StateStore& store,
                                                  const std::filesystem::path& git,
                                                  std::string_view center_id) {
  if (!valid_center_id(center_id)) return persistence::fail(k_unsafe_center_identifier);
  std::error_code error;
  const auto status = std::filesystem::symlink_status(store.versions_repository(), error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected(error.message());
  // A store without a versions repository has no ref to delete. A missing path can show up in
  // `error` as well as in the status, which is why that one error was let through above.
  if (!std::filesystem::exists(status)) return {};
  // Git deletes the ref wherever it is kept (a loose file or packed-refs) under its own lock
  // files; deleting a ref that is not there succeeds.
  const std::string ref = "refs/skills/" + std::string(center_id);
  if (git.empty() || !platform::inspect_entry(git)) {
    // Without Git the loose file is deleted by itself: the skill is gone all the same, and a
    // copy of the ref Git packed, where there is one, only keeps old versions' objects until it
    // is pruned.
    if (auto removed = platform::remove_file(store.versions_repository() / ref);
        !removed && removed.error().code != ENOENT) {
      // Reached for a failure other than ENOENT; a loose file that is already absent counts as
      // deleted.
      return std::unexpected(removed.error().message);
    }
    return {};
  }
  CORVANE_TRY(persistence::run_version_git(store.process_owner(), git, store.versions_repository(),
                                           {"update-ref", "-d", ref}));
  // Reads the ref back instead of relying on the command's success. A ref that is still there
  // fails the call, so the operation is not marked completed and recovery tries again.
  const auto left = CORVANE_TRY(persistence::read_version_ref(
      persistence::version_ledger_of(store, store.process_owner()), git, std::string(center_id)));
  if (left) return persistence::fail(k_version_ref_not_removed);
  return {};
}

// Carries out the whole removal but takes no lock itself; remove_skill_locked does that around it.
// An error means that the rows were not committed as gone. After the commit the call succeeds even
// when the cleanup does not.
base::MessageResult<SkillRemovalOutcome> store_remove_skill(const persistence::StateStore& store,
                                                            const SkillRemovalContext& context,
                                                            const SkillRemovalRequest& request) {
  const std::string& center_id = request.impact.center_id;
  {
    auto blocked = persistence::inactive_agents_using_center(store, center_id);
    if (!blocked) return std::unexpected(blocked.error());
    // No list and an empty list both let the removal go on; a list with agents in it becomes the
    // error that names them.
    if (*blocked && !(*blocked)->empty()) {
      return std::unexpected(persistence::library_error_text(
          content_contracts::LibraryError::agent_extensions_inactive(**blocked)));
    }
  }
  // The impact in the request may be out of date, so it is read afresh and compared before
  // anything is planned. From there on the request's own impact is used, since it equals the
  // current one.
  const ContentRemovalImpact current = CORVANE_TRY(query_managed_skill(store, center_id));
  if (!same_impact(current, request.impact)) return persistence::fail(k_removal_preview_stale);

  // One id ties together the journal row, the planned backups and the removal path, so recovery
  // can find what belongs to this operation.
  const std::string operation_id = base::Uuid::new_v7(base::SystemClock::instance()).to_string();
  const RemovalMutation mutation = CORVANE_TRY(plan_skill_removal(store, operation_id, request));
  // Comes before the journal row is written; after that, this removal would itself be one of the
  // pending mutations.
  CORVANE_TRY(persistence::check_pending_mutation_overlap(store, removal_mutation_scope(mutation),
                                                          context.pending_scope));
  CORVANE_TRY(journal_skill_removal(store, operation_id, mutation));
  notify(context, RemovalStep::journaled);

  // `changed` carries the result of staging and then that of the commit, so a failure in either
  // leads to the one roll-back below. The rows are deleted only after all planned moves have
  // succeeded.
  auto changed = stage_skill_removal(store, operation_id, mutation);
  if (changed) {
    notify(context, RemovalStep::staged);
    const ContentRemovalImpact& impact = mutation.impact;
    changed = persistence::commit_skill_removal(
        store,
        persistence::SkillRemovalCommit{impact.center_id, impact.artifact_hash,
                                        impact.source_item_id, mutation.restore_source_decision},
        operation_id);
  }
  if (!changed) {
    // Nothing was committed: every moved object goes back. When even that fails the row stays
    // "prepared" and recovery finishes the roll-back.
    CORVANE_TRY(roll_back_skill_removal(store, operation_id, mutation));
    // The state changes only when the objects are back. In the other order, a stop in between
    // would leave a row that recovery passes over while objects are still moved aside.
    CORVANE_TRY(persistence::update_mutation_state(store, operation_id, "rolled_back"));
    return std::unexpected(changed.error());
  }
  notify(context, RemovalStep::committed);

  // The skill is gone from the library; what is left to delete is cleanup that recovery repeats
  // when it fails here, so it is not reported.
  if (finish_skill_removal(store, operation_id, mutation)) {
    notify(context, RemovalStep::finished);
    // "completed" needs both the cleanup and the removal of the ref. If either fails, the row
    // keeps the state it had after the commit and recovery goes through both again.
    if (remove_version_ref_file(store, context.git, center_id)) {
      (void)persistence::update_mutation_state(store, operation_id, "completed");
    }
  }

  SkillRemovalOutcome outcome{operation_id, center_id, {}};
  // Entries that were not moved are still on disk, so their paths are handed back to the caller.
  for (const RemovalEntry& entry : mutation.entries) {
    if (!entry.controlled) outcome.uncontrolled_entry_paths.push_back(entry.entry_path);
  }
  return outcome;
}

// The lock is held until the return, so the comparison with the preview, the moves, the commit and
// the cleanup happen under one lock. Released earlier, it would let another change come between
// the comparison and the commit.
base::MessageResult<SkillRemovalOutcome> remove_skill_locked(const persistence::StateStore& store,
                                                             const SkillRemovalContext& context,
                                                             const SkillRemovalRequest& request) {
  auto lock = store.acquire_mutation_lock();
  if (!lock) return std::unexpected(persistence::store_error_message(lock.error()));
  return store_remove_skill(store, context, request);
}

// Works from the journal payload alone and takes its direction from `state`: "prepared" goes back,
// "committed" goes forward, and another value does nothing. Unlike store_remove_skill it reports a
// failed cleanup. The row then keeps its state, so the next recovery starts at the same point.
base::MessageResult<void> recover_remove_skill_with_git(const persistence::StateStore& store,
                                                        const std::filesystem::path& git,
                                                        std::string_view mutation_id,
                                                        std::string_view state,
                                                        std::string_view payload) {
  auto mutation = json::read_stored_record<RemovalMutation>(payload);
  if (!mutation) return std::unexpected(mutation.error().to_string());
  if (state == "prepared") {
    CORVANE_TRY(roll_back_skill_removal(store, mutation_id, *mutation));
    return persistence::update_mutation_state(store, mutation_id, "rolled_back");
  }
  if (state == "committed") {
    // Committed means the skill's rows are gone: the removal can only be carried forward.
    CORVANE_TRY(finish_skill_removal(store, mutation_id, *mutation));
    CORVANE_TRY(remove_version_ref_file(store, git, mutation->impact.center_id));
    return persistence::update_mutation_state(store, mutation_id, "completed");
  }
  // A finished row leaves nothing behind.
  return {};
}

// Looks Git up through PATH at the time of the call, while a removal is given its Git in the
// context.
base::MessageResult<void> recover_remove_skill(const persistence::StateStore& store,
                                               std::string_view mutation_id, std::string_view state,
                                               std::string_view payload) {
  return recover_remove_skill_with_git(store, version_git_program(), mutation_id, state, payload);
}

// Gives a journaled removal the scope it had when it was planned, since both come from
// removal_mutation_scope. An unreadable payload is an error and not an empty scope, which would
// seem to overlap with nothing.
base::MessageResult<persistence::MutationScope> pending_remove_skill_scope(
    std::string_view payload) {
  auto mutation = json::read_stored_record<RemovalMutation>(payload);
  if (!mutation) return std::unexpected(mutation.error().to_string());
  return removal_mutation_scope(*mutation);
}

}  // namespace corvane::lifecycle
