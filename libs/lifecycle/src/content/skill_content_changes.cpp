#include "corvane/lifecycle/content/skill_content_changes.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include "corvane/base/clock.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/content_bundle.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/lifecycle/content/content_mutation_journal.hpp"
#include "corvane/lifecycle/content/entry_transitions.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/lifecycle_lookups.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/content_bundle.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"
#include "corvane/persistence/catalog/content_versions.hpp"
#include "corvane/persistence/catalog/usage_queries.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_ops.hpp"

namespace corvane::lifecycle::content {
namespace {

std::unexpected<SyncFailure> sync_failure(std::string text) {
  return std::unexpected(SyncFailure{std::move(text), {}});
}

template <typename T>
std::unexpected<SyncFailure> as_sync_failure(base::MessageResult<T>&& result) {
  return sync_failure(std::move(result).error());
}

std::string new_operation_id() {
  return base::Uuid::new_v7(base::SystemClock::instance()).to_string();
}

// Inactive agent extensions would leave their agents' entries behind on the old content.
std::expected<void, SyncFailure> ensure_agents_active(const persistence::StateStore& store,
                                                      const std::string& center_id) {
  auto inactive = persistence::inactive_agents_using_center(store, center_id);
  if (!inactive) return sync_failure(std::move(inactive).error());
  if (!*inactive) return {};
  std::vector<std::string> ids = **inactive;
  return std::unexpected(SyncFailure{
      content_contracts::LibraryError::agent_extensions_inactive(ids).message(), std::move(ids)});
}

// The stored content must still be what the caller's reason assumes, so that no edit made in
// it since is lost.
std::expected<void, SyncFailure> check_stored_content(const persistence::StateStore& store,
                                                      const persistence::CenterSnapshot& center,
                                                      std::string_view reason,
                                                      const std::string& bundle_hash) {
  const bool replacing = reason == persistence::k_reason_conflict_resolution;
  const bool preserving = reason == persistence::k_reason_center_changes;
  if (!replacing && !preserving) return {};
  auto stored =
      persistence::stored_artifact_content_hash(store.content_root(), center.artifact_hash);
  if (!stored) return sync_failure(std::move(stored).error());
  const std::string& expected = replacing ? center.artifact_hash : bundle_hash;
  if (!*stored || **stored != expected) {
    return sync_failure(replacing ? k_changed_before_replacement : k_changed_before_preservation);
  }
  return {};
}

// After a failure before the commit: undo, then mark the row, and tell what failed. When the
// undo or the marking fails, that is what the caller learns: the row then stays "prepared" for
// recovery.
std::string roll_back(const persistence::StateStore& store, std::string_view operation_id,
                      const persistence::ContentMutation& mutation,
                      const persistence::StagedArtifact* staged, std::string failure) {
  auto undone = staged ? abandon_content_mutation(store, operation_id, mutation, *staged)
                       : undo_entry_transitions(store, operation_id, mutation, true);
  if (!undone) return std::move(undone).error();
  if (auto marked = persistence::update_mutation_state(store, operation_id, "rolled_back");
      !marked) {
    return std::move(marked).error();
  }
  return failure;
}

// Whether a library skill, an applied skill or a managed entry lives on the artifact: only then
// can the folder hold someone's content that no version records.
base::MessageResult<bool> artifact_in_use(const persistence::StateStore& store,
                                          std::string_view artifact_hash) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(), [&](persistence::Connection& c) -> base::MessageResult<bool> {
        return persistence::statement_result(c.query_row(
            "SELECT EXISTS(SELECT 1 FROM centers WHERE artifact_hash = ?1) "
            "OR EXISTS(SELECT 1 FROM agent_applications WHERE applied_artifact_hash = ?1) "
            "OR EXISTS(SELECT 1 FROM managed_entries WHERE expected_artifact_hash = ?1)",
            persistence::read_first_column<bool>, artifact_hash));
      });
}

// Whether a library skill other than `center_id` lives on the artifact.
base::MessageResult<bool> artifact_of_another_skill(const persistence::StateStore& store,
                                                    std::string_view artifact_hash,
                                                    std::string_view center_id) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(), [&](persistence::Connection& c) -> base::MessageResult<bool> {
        return persistence::statement_result(c.query_row(
            "SELECT EXISTS(SELECT 1 FROM centers WHERE artifact_hash = ?1 AND id <> ?2)",
            persistence::read_first_column<bool>, artifact_hash, center_id));
      });
}

base::MessageResult<bool> recorded_as_version(const persistence::StateStore& store,
                                              std::string_view artifact_hash) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(), [&](persistence::Connection& c) -> base::MessageResult<bool> {
        return persistence::statement_result(
            c.query_row("SELECT EXISTS(SELECT 1 FROM content_versions WHERE artifact_hash = ?1)",
                        persistence::read_first_column<bool>, artifact_hash));
      });
}

// Whether what a stored folder holds now (`seen`, of the folder of `artifact_hash`) is kept as a
// version: as it reads, or with each file's execute bit from the folder's modes record alone, as
// earlier builds read it and so kept a `chmod +x` made through an agent's link (the bit left out).
base::MessageResult<bool> held_content_recorded(const persistence::StateStore& store,
                                                std::string_view artifact_hash,
                                                const persistence::ContentBundle& seen) {
  if (CORVANE_TRY(recorded_as_version(store, content_contracts::content_hash(seen)))) return true;
  auto modes = persistence::read_logical_modes(
      store.content_root() / persistence::k_file_modes_folder / std::string(artifact_hash));
  if (!modes) return false;
  persistence::ContentBundle listed = seen;
  bool differs = false;
  for (persistence::ContentFile& file : listed.files) {
    const bool executable = *modes && (*modes)->executable_files.contains(file.path);
    differs = differs || executable != file.executable;
    file.executable = executable;
  }
  // Read so, a folder that is its own version holds no kept edit: what differs then is a bit
  // changed since (a `chmod +x`), which no version keeps.
  const std::string listed_hash = content_contracts::content_hash(listed);
  return differs && listed_hash != artifact_hash &&
         CORVANE_TRY(recorded_as_version(store, listed_hash));
}

base::MessageResult<std::optional<std::string>> version_revision(
    const persistence::StateStore& store, const std::string& center_id,
    std::string_view artifact_hash) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<std::string>> {
        return persistence::statement_result(c.query_optional(
            "SELECT git_revision FROM content_versions WHERE center_id = ?1 AND artifact_hash = ?2 "
            "ORDER BY created_at, id LIMIT 1",
            persistence::read_first_column<std::string>, center_id, artifact_hash));
      });
}

// Takes a stored folder nobody lives on, and its modes, out of the store. The folder is first
// moved aside whole, in one rename, so that a stop part-way leaves it whole or gone, never a
// part of it under a content's name that its files no longer make.
base::MessageResult<void> take_stored_folder_away(const persistence::StateStore& store,
                                                  std::string_view artifact_hash) {
  const std::filesystem::path& root = store.content_root();
  if (platform::resolve_entry(persistence::artifact_path(root, artifact_hash))) {
    auto aside = persistence::new_artifact_removal(root, new_operation_id(), artifact_hash);
    if (!aside) return persistence::fail(aside.error().message());
    if (auto moved = persistence::move_artifact_to_removal(root, *aside); !moved) {
      return persistence::fail(moved.error().message());
    }
    if (auto gone = persistence::remove_tree_if_present(aside->staged_path); !gone) {
      return persistence::fail(gone.error().message());
    }
  }
  if (auto modes = persistence::remove_artifact_modes(root, artifact_hash); !modes) {
    return persistence::fail(modes.error().message());
  }
  return {};
}

// The agents' links lead into the stored folders, so a version's folder is edited in place
// until the edits are saved; after the save it still carries the old name with the new files.
// When nobody lives on that folder any more and its files are themselves a recorded version,
// it is rebuilt from the ledger's copy of the version. False: left as it is.
base::MessageResult<bool> rebuild_version_artifact(const persistence::StateStore& store,
                                                   const persistence::CenterSnapshot& center,
                                                   std::string_view artifact_hash,
                                                   const persistence::ContentObservation& seen,
                                                   const std::filesystem::path& git_executable) {
  // A folder someone lives on may hold their edits; one that is gone, or left without a single
  // file (its SKILL.md deleted through an agent's link), holds nothing to lose.
  const bool holds_nothing =
      seen.kind == persistence::ContentObservation::Kind::missing ||
      (seen.kind == persistence::ContentObservation::Kind::observed && seen.bundle.files.empty());
  if (!holds_nothing && CORVANE_TRY(artifact_in_use(store, artifact_hash))) return false;
  if (!holds_nothing && seen.kind == persistence::ContentObservation::Kind::observed &&
      !CORVANE_TRY(held_content_recorded(store, artifact_hash, seen.bundle))) {
    return false;
  }
  const auto revision = CORVANE_TRY(version_revision(store, center.id, artifact_hash));
  if (!revision) return false;
  auto files = persistence::read_version_files(
      persistence::version_ledger_of(store, store.process_owner()), git_executable, *revision);
  if (!files) return false;
  std::vector<std::string> directories;
  for (const content_contracts::ContentFile& file : *files) {
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      directories.push_back(file.path.substr(0, slash));
    }
  }
  const persistence::ContentBundle bundle = persistence::new_content_bundle(
      center.name, center.origin_item_id.value_or(""), std::move(*files), std::move(directories));
  if (!content_contracts::matches_content_hash(bundle, artifact_hash)) return false;

  const std::filesystem::path& root = store.content_root();
  auto staged = persistence::stage_artifact(root, new_operation_id(), bundle);
  if (!staged) return persistence::fail(staged.error().message());
  if (auto taken = take_stored_folder_away(store, artifact_hash); !taken) {
    (void)persistence::discard_staged_artifact(root, *staged);
    return std::unexpected(std::move(taken).error());
  }
  if (auto published = persistence::publish_staged_artifact(root, *staged); !published) {
    return persistence::fail(published.error().message());
  }
  return true;
}

// The bytes of each file by its path, as views of files the caller keeps.
using FileBytes = std::map<std::string_view, std::string_view, std::less<>>;

FileBytes bytes_by_path(const std::vector<persistence::ContentFile>& files) {
  FileBytes bytes;
  for (const persistence::ContentFile& file : files) bytes.emplace(file.path, file.bytes);
  return bytes;
}

// A change of a skill's content moves the agents' links from the folder they lead into to the
// new content's folder. A write that reached the old folder through a link after the change
// looked at it, and before that link moved, is in neither the new content nor the folder the
// agent now reads. Such files are carried over into the new folder, where they are the skill's
// changes not kept yet, as a write made a moment later would have been; a file the agents
// changed in the new folder since is theirs and stays. A file taken away meanwhile is not taken
// away again: nothing is deleted here. `before` is what the old folder held when the change
// looked at it (none: its recorded content, read from the ledger when the folder no longer
// matches it), `after` what the new folder was made with.
void carry_late_writes_over(const persistence::StateStore& store,
                            const persistence::CenterSnapshot& center,
                            std::optional<FileBytes> before, const FileBytes& after,
                            std::string_view new_hash,
                            const std::optional<std::filesystem::path>& git_executable,
                            OldFolder then = OldFolder::release) {
  const persistence::ContentObservation old_folder = persistence::inspect_stored_artifact(
      store.content_root(), center.artifact_hash, center.name, center.origin_item_id.value_or(""));
  if (old_folder.kind != persistence::ContentObservation::Kind::observed) return;
  // The recorded content, read when the folder no longer matches it; `before` views it.
  base::MessageResult<std::vector<persistence::ContentFile>> recorded;
  if (!before) {
    if (content_contracts::matches_content_hash(old_folder.bundle, center.artifact_hash)) return;
    if (!git_executable) return;
    auto revision = version_revision(store, center.id, center.artifact_hash);
    if (!revision || !*revision) return;
    recorded = persistence::read_version_files(
        persistence::version_ledger_of(store, store.process_owner()), *git_executable, **revision);
    if (!recorded) return;
    before = bytes_by_path(*recorded);
  }
  const std::filesystem::path live = persistence::artifact_path(store.content_root(), new_hash);
  for (const persistence::ContentFile& file : old_folder.bundle.files) {
    if (const auto was = before->find(file.path); was != before->end() && was->second == file.bytes)
      continue;
    const std::filesystem::path target = live / file.path;
    const auto made = after.find(file.path);
    std::ifstream current(target, std::ios::binary);
    if (current) {
      const std::string now{std::istreambuf_iterator<char>(current), {}};
      if (made == after.end() || now != made->second) continue;
    } else if (made != after.end()) {
      continue;
    }
    if (!platform::make_directories(target.parent_path())) continue;
    (void)platform::replace_file_durably(target, file.bytes, file.executable ? 0755 : 0644);
  }
  // Nobody lives on the old folder now, and its files are no longer the content it is named
  // for (they were edited through a link, and are in the new folder now): left there, they
  // would be taken for that content by whatever brings it back. It goes; the content it is
  // named for is a version, and comes back from the ledger when it is wanted.
  if (then == OldFolder::release &&
      !content_contracts::matches_content_hash(old_folder.bundle, center.artifact_hash)) {
    auto used = artifact_in_use(store, center.artifact_hash);
    if (used && !*used) (void)take_stored_folder_away(store, center.artifact_hash);
  }
}

}  // namespace

void carry_late_writes_over(const persistence::StateStore& store,
                            const persistence::CenterSnapshot& before_change,
                            const persistence::ContentBundle& copied, std::string_view new_hash,
                            OldFolder old_folder) {
  const FileBytes made = bytes_by_path(copied.files);
  carry_late_writes_over(store, before_change, made, made, new_hash, std::nullopt, old_folder);
}

// The folder of the content a change brings can already be there, with files an agent's link
// edited in place since (it was the skill's content before). Publishing would keep those files
// under a name they no longer match, so the agents would go on reading the edits. Where nobody
// lives on the folder and its files are themselves a recorded version, it gives way to the
// content brought here; where its files may be someone's unsaved edits, the change is refused.
base::MessageResult<void> clear_edited_artifact(const persistence::StateStore& store,
                                                std::string_view name, std::string_view origin,
                                                std::string_view artifact_hash) {
  const persistence::ContentObservation seen =
      persistence::inspect_stored_artifact(store.content_root(), artifact_hash, name, origin);
  if (seen.kind != persistence::ContentObservation::Kind::observed ||
      content_contracts::matches_content_hash(seen.bundle, artifact_hash)) {
    return {};
  }
  if (CORVANE_TRY(artifact_in_use(store, artifact_hash)) ||
      !CORVANE_TRY(held_content_recorded(store, artifact_hash, seen.bundle))) {
    return persistence::fail(k_changed_before_replacement);
  }
  return take_stored_folder_away(store, artifact_hash);
}

base::MessageResult<std::optional<std::string>> skill_on_artifact(
    const persistence::StateStore& store, std::string_view artifact_hash) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<std::string>> {
        return persistence::statement_result(c.query_optional(
            "SELECT name FROM centers WHERE artifact_hash = ?1 ORDER BY normalized_name LIMIT 1",
            persistence::read_first_column<std::string>, artifact_hash));
      });
}

base::MessageResult<void> clear_unused_edited_artifact(const persistence::StateStore& store,
                                                       std::string_view artifact_hash) {
  // Most content an import brings is new here: no folder, nothing to ask.
  if (!platform::resolve_entry(persistence::artifact_path(store.content_root(), artifact_hash))) {
    return {};
  }
  if (CORVANE_TRY(artifact_in_use(store, artifact_hash))) return {};
  const persistence::ContentObservation seen =
      persistence::inspect_stored_artifact(store.content_root(), artifact_hash, "", "");
  if (seen.kind != persistence::ContentObservation::Kind::observed ||
      content_contracts::matches_content_hash(seen.bundle, artifact_hash) ||
      !CORVANE_TRY(held_content_recorded(store, artifact_hash, seen.bundle))) {
    return {};
  }
  return take_stored_folder_away(store, artifact_hash);
}

std::string skill_too_large_message(std::string_view skill_name, std::string_view bound) {
  std::string text(content_contracts::k_skill_too_large_code);
  text.append(": ").append(bound).append(": ").append(skill_name);
  return text;
}

SyncResult sync_skill_locked(const persistence::StateStore& store,
                             const persistence::CenterSnapshot& center,
                             const persistence::ContentBundle& bundle, std::string_view reason,
                             const std::optional<std::filesystem::path>& git_executable,
                             const std::optional<persistence::ContentSourceSnapshot>& source_check,
                             const persistence::EntryScopeBuilder& pending_scope) {
  auto lock = store.acquire_mutation_lock();
  if (!lock) return sync_failure(lock.error().text());
  return store_sync_skill(store, center, bundle, reason, git_executable, source_check,
                          pending_scope);
}

SyncResult store_sync_skill(const persistence::StateStore& store,
                            const persistence::CenterSnapshot& center,
                            const persistence::ContentBundle& bundle, std::string_view reason,
                            const std::optional<std::filesystem::path>& git_executable,
                            const std::optional<persistence::ContentSourceSnapshot>& source_check,
                            const persistence::EntryScopeBuilder& pending_scope) {
  if (auto valid = content_contracts::validate_content_bundle(bundle); !valid) {
    return sync_failure(valid.error().message());
  }
  if (content_contracts::name_key(bundle.name) != content_contracts::name_key(center.name)) {
    return sync_failure(k_bundle_does_not_match);
  }
  // The store could not read such content back: it is refused before any of it is copied.
  if (auto bounded = content_contracts::check_skill_bounds(bundle); !bounded) {
    return sync_failure(skill_too_large_message(center.name, bounded.error()));
  }
  const std::string operation_id = new_operation_id();
  const std::string hash = content_contracts::content_hash(bundle);
  if (hash == center.artifact_hash) return unchanged_content_outcome(operation_id, center);
  if (auto checked = check_stored_content(store, center, reason, hash); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  if (auto active = ensure_agents_active(store, center.id); !active) {
    return std::unexpected(std::move(active).error());
  }
  if (auto cleared =
          clear_edited_artifact(store, center.name, center.origin_item_id.value_or(""), hash);
      !cleared) {
    return sync_failure(std::move(cleared).error());
  }

  auto planned =
      plan_entry_transitions(store, center, hash, reason, git_executable, true, source_check);
  if (!planned) return as_sync_failure(std::move(planned));
  persistence::ContentMutation mutation = std::move(*planned);
  if (reason == persistence::k_reason_conflict_resolution)
    mutation.candidate_item_id = bundle.origin;
  if (auto overlap = persistence::check_pending_mutation_overlap(
          store, content_mutation_scope(mutation), pending_scope);
      !overlap) {
    return sync_failure(std::move(overlap).error());
  }
  if (auto prepared = prepare_content_mutation(store, operation_id, mutation, "sync_skill");
      !prepared) {
    return as_sync_failure(std::move(prepared));
  }

  auto staged = persistence::stage_artifact(store.content_root(), operation_id, bundle);
  if (!staged) {
    if (auto marked = persistence::update_mutation_state(store, operation_id, "rolled_back");
        !marked) {
      return sync_failure(std::move(marked).error());
    }
    return sync_failure(staged.error().message());
  }
  if (auto committed = publish_and_commit_content_change(store, operation_id, mutation, *staged);
      !committed) {
    return as_sync_failure(std::move(committed));
  }
  // The content has changed; what finishing leaves undone is recovery's.
  (void)finish_content_mutation(store, operation_id, mutation);
  {
    const FileBytes made = bytes_by_path(bundle.files);
    // Kept as a version, the old folder held what was copied; otherwise what it records.
    std::optional<FileBytes> looked_at;
    if (reason == persistence::k_reason_center_changes) looked_at = made;
    carry_late_writes_over(store, center, std::move(looked_at), made, hash, git_executable);
  }
  return content_change_outcome(operation_id, mutation);
}

base::MessageResult<void> publish_and_commit_content_change(
    const persistence::StateStore& store, std::string_view operation_id,
    persistence::ContentMutation& mutation, const persistence::StagedArtifact& staged) {
  auto changed = publish_content_mutation(store, operation_id, mutation, staged);
  if (changed) changed = commit_content_mutation(store, operation_id, mutation);
  if (changed) return {};
  return persistence::fail(
      roll_back(store, operation_id, mutation, &staged, std::move(changed).error()));
}

base::MessageResult<ContentChangeOutcome> store_restore_skill_version(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    std::string_view version_id, const std::filesystem::path& git_executable,
    const persistence::EntryScopeBuilder& pending_scope) {
  auto lock = store.acquire_mutation_lock();
  if (!lock) return persistence::fail(lock.error().text());
  auto hash = persistence::with_connection<LifecycleFamily>(
      store.database(),
      [&](persistence::Connection& c) -> base::MessageResult<std::optional<std::string>> {
        return persistence::statement_result(query_version_artifact(c, version_id, center.id));
      });
  if (!hash) return persistence::fail(std::move(hash).error());
  if (!*hash) return persistence::fail(k_version_not_found);
  return run_restore_skill(store, center, **hash, persistence::k_reason_version_restore,
                           git_executable, pending_scope);
}

base::MessageResult<ContentChangeOutcome> run_restore_skill(
    const persistence::StateStore& store, const persistence::CenterSnapshot& center,
    std::string_view version_artifact_hash, std::string_view reason,
    const std::filesystem::path& git_executable,
    const persistence::EntryScopeBuilder& pending_scope) {
  persistence::ContentObservation seen = persistence::inspect_stored_artifact(
      store.content_root(), version_artifact_hash, center.name, center.origin_item_id.value_or(""));
  const bool damaged =
      seen.kind == persistence::ContentObservation::Kind::missing ||
      (seen.kind == persistence::ContentObservation::Kind::observed &&
       !content_contracts::matches_content_hash(seen.bundle, version_artifact_hash));
  if (damaged && CORVANE_TRY(rebuild_version_artifact(store, center, version_artifact_hash, seen,
                                                      git_executable))) {
    seen = persistence::inspect_stored_artifact(store.content_root(), version_artifact_hash,
                                                center.name, center.origin_item_id.value_or(""));
  }
  if (seen.kind == persistence::ContentObservation::Kind::missing)
    return persistence::fail(k_version_artifact_missing);
  if (seen.kind == persistence::ContentObservation::Kind::unreadable)
    return persistence::fail(std::move(seen.reason));
  if (!content_contracts::matches_content_hash(seen.bundle, version_artifact_hash)) {
    // A folder another skill lives on holds that skill's unkept edits, not a damaged version:
    // keeping them as its version frees this content to be rebuilt.
    if (CORVANE_TRY(artifact_of_another_skill(store, version_artifact_hash, center.id)))
      return persistence::fail(k_version_artifact_shared_edited);
    return persistence::fail(k_version_artifact_changed);
  }
  const std::string operation_id = new_operation_id();
  if (version_artifact_hash == center.artifact_hash) {
    return unchanged_content_outcome(operation_id, center);
  }
  if (auto active = ensure_agents_active(store, center.id); !active) {
    return persistence::fail(std::move(active).error().message);
  }
  // The version comes back runnable as it was kept: an execute bit taken away in its folder
  // since (through an agent's link, while it was applied) is given back.
  persistence::restore_recorded_execute_bits(store.content_root(), version_artifact_hash);
  // The skill's own stored folder, gone (removed by hand), is built again from the ledger first:
  // the restore leaves it, and nothing of it was anyone's. Only whether it is there is asked: a
  // folder that is there is read by the change itself.
  if (!CORVANE_TRY(
          entry_exists(persistence::artifact_path(store.content_root(), center.artifact_hash)))) {
    (void)CORVANE_TRY(rebuild_version_artifact(store, center, center.artifact_hash,
                                               persistence::ContentObservation::missing(),
                                               git_executable));
  }
  persistence::ContentMutation mutation = CORVANE_TRY(plan_entry_transitions(
      store, center, version_artifact_hash, reason, git_executable, false, std::nullopt));
  CORVANE_TRY(persistence::check_pending_mutation_overlap(store, content_mutation_scope(mutation),
                                                          pending_scope));
  CORVANE_TRY(prepare_content_mutation(store, operation_id, mutation, "restore_skill"));

  auto changed = record_content_mutation_versions(store, operation_id, mutation);
  if (changed) {
    changed = apply_entry_transitions(
        store, operation_id, mutation, [&](const persistence::ContentMutation& current) {
          return persist_content_mutation(store, operation_id, current);
        });
  }
  if (!changed) {
    return persistence::fail(
        roll_back(store, operation_id, mutation, nullptr, std::move(changed).error()));
  }
  if (auto committed = commit_content_mutation(store, operation_id, mutation); !committed) {
    const persistence::StagedArtifact staged =
        content_mutation_staged_artifact(store.content_root(), operation_id, mutation);
    return persistence::fail(
        roll_back(store, operation_id, mutation, &staged, std::move(committed).error()));
  }
  (void)finish_content_mutation(store, operation_id, mutation);
  carry_late_writes_over(store, center, std::nullopt, bytes_by_path(seen.bundle.files),
                         version_artifact_hash, git_executable);
  return content_change_outcome(operation_id, mutation);
}

}  // namespace corvane::lifecycle::content
