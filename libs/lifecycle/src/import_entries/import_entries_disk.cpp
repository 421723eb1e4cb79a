/*
 * Carries a planned set of entry changes out on disk, then verifies it, finishes it or takes it
 * back. Applying creates the owned directories, stages each target and saves the journal after
 * each such step, and publishes only when everything is staged. Checking compares the disk with
 * the plan and needs the old objects that finishing removes, so it belongs before finishing;
 * rolling back restores from those same objects. Failed disk steps are reported as stale while
 * applying or checking, and as recovery while finishing or rolling back.
 */
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"

#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/entries/entry_backup_steps.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/entry_replacement_steps.hpp"
#include "corvane/lifecycle/import_entries/owned_directories.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"

namespace corvane::lifecycle::import_entries {
namespace {

namespace fs = std::filesystem;
using Kind = ImportEntriesFailure::Kind;

// Recovery alone is told apart: any other kind passed in comes out as stale, so busy, storage and
// journal failures have to be built directly.
ImportEntriesFailure failure_of(Kind kind, std::string detail) {
  return kind == Kind::recovery ? ImportEntriesFailure::recovery(std::move(detail))
                                : ImportEntriesFailure::stale(std::move(detail));
}

// A step's text becomes a failure of the operation's kind.
template <typename T>
ImportEntriesResult<T> as(Kind kind, base::MessageResult<T> result) {
  if (!result) return std::unexpected(failure_of(kind, std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Every agent's home and root, once each in the order of first use: thousands of targets share
// the roots of a few agents, and apply checks them all before every step.
using AgentRoots = std::vector<std::pair<const fs::path*, const fs::path*>>;

// The result points into entries.targets, so it is valid only while that vector is neither resized
// nor replaced. Three targets of which two share home and root give two pairs.
AgentRoots agent_roots_of(const persistence::Entries& entries) {
  AgentRoots roots;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const persistence::EntryTarget& target : entries.targets) {
    if (seen.emplace(target.entry.home_path.native(), target.entry.root_path.native()).second) {
      roots.emplace_back(&target.entry.home_path, &target.entry.root_path);
    }
  }
  return roots;
}

ImportEntriesResult<void> check_roots(const AgentRoots& roots, Kind kind) {
  for (const auto& [home, root] : roots) {
    CORVANE_TRY(as(kind, persistence::validate_agent_root(*home, *root)));
  }
  return {};
}

// For callers that check once. The temporary list lives until the inner call returns.
ImportEntriesResult<void> check_roots(const persistence::Entries& entries, Kind kind) {
  return check_roots(agent_roots_of(entries), kind);
}

// The whole plan is handed over each time, and the step names the element that was just worked on.
// A callback that is not set gives a storage failure, a save that fails gives a journal failure.
ImportEntriesResult<void> saved(const SaveImportJournal& save, const persistence::Entries& entries,
                                ImportEntriesStep step) {
  if (!save) return std::unexpected(ImportEntriesFailure::storage("no journal to save"));
  if (auto done = save(entries, step); !done) {
    return std::unexpected(ImportEntriesFailure::journal(std::move(done).error()));
  }
  return {};
}

// Null for a change that is no removal, and also for a removal without a backup, which planning
// records when the entry was already absent. The pointer leads into the change itself.
const persistence::EntryBackup* backup_of(const persistence::EntryChange& change) {
  const auto* removal = change.if_remove();
  return removal != nullptr && removal->has_value() ? &**removal : nullptr;
}

// The object that held the skill before the import is the link to, or a copy of, its old target.
base::MessageResult<bool> holds_before_target(const fs::path& path, const fs::path& before_target) {
  // The link test comes first, so a matching link is settled without comparing two trees.
  if (CORVANE_TRY(persistence::entry_links_to(path, before_target))) return true;
  return persistence::trees_equal(path, before_target);
}

// An absent path answers false instead of failing in the identity read, so the caller can report
// the change in its own words.
base::MessageResult<bool> is_entry(const fs::path& path,
                                   const persistence::EntryIdentity& expected) {
  if (!CORVANE_TRY(entry_exists(path))) return false;
  return same_entry_identity(expected, CORVANE_TRY(read_entry_identity(path)));
}

// A link staged just before an interruption, before its identity reached the journal. Its name
// belongs to this import alone (planning found it free), and a link is removed itself, never
// what it points to, so taking it away loses nothing; without this a prepared import could
// never be rolled back.
base::MessageResult<void> discard_unrecorded_staging(
    const std::optional<persistence::EntryIdentity>& staged, const fs::path& staging,
    const fs::path& target) {
  // A recorded staging is left to the undo step that the rollback runs next.
  if (staged) return {};
  if (!CORVANE_TRY(entry_exists(staging))) return {};
  // Something at the staging name that does not link to the target stays where it is, and the call
  // still succeeds.
  if (!CORVANE_TRY(persistence::entry_links_to(staging, target))) return {};
  return persistence::remove_entry_path(staging);
}

base::MessageResult<void> check_target(const persistence::EntryTarget& target) {
  const auto& change = target.change;
  // A creation for an application without a managed entry has no earlier target. A managed entry
  // that was missing has one, but neither backup nor replacement, so old_object stays null and the
  // comparison is skipped.
  if (target.before_target) {
    const fs::path* old_object = nullptr;
    if (const persistence::EntryBackup* backup = backup_of(change)) old_object = &backup->backup;
    if (const persistence::Replacement* replacement = change.if_replace()) {
      // Where no separate place for the old object is recorded, the staging path itself is taken
      // to hold it after the exchange.
      old_object = replacement->old_staging ? &*replacement->old_staging : &replacement->staging;
    }
    if (old_object != nullptr &&
        !CORVANE_TRY(holds_before_target(*old_object, *target.before_target))) {
      return std::unexpected(std::string("the replaced entry changed"));
    }
  }
  const fs::path& entry = target.entry.entry_path;
  const fs::path& artifact = target.entry.target_path;
  std::optional<persistence::EntryIdentity> expected;
  switch (change.kind()) {
    case persistence::EntryChange::Kind::keep:
      // Identity alone does not show that the content still matches, and content alone does not
      // show that it is the same object, so a kept entry must pass both tests.
      if (!CORVANE_TRY(is_entry(entry, *change.if_keep())) ||
          !CORVANE_TRY(holds_before_target(entry, artifact))) {
        return std::unexpected(std::string("a kept entry changed"));
      }
      return {};
    case persistence::EntryChange::Kind::remove:
      if (CORVANE_TRY(entry_exists(entry))) {
        return std::unexpected(std::string("a removed entry is back"));
      }
      return {};
    case persistence::EntryChange::Kind::create:
      expected = change.if_create()->staged;
      break;
    case persistence::EntryChange::Kind::replace:
      expected = change.if_replace()->staged;
      break;
  }
  // An empty identity means that staging was never recorded, which counts as a changed entry. The
  // test also keeps the dereference after it valid.
  if (!expected || !CORVANE_TRY(is_entry(entry, *expected)) ||
      !CORVANE_TRY(persistence::entry_links_to(entry, artifact))) {
    return std::unexpected(std::string("a new entry changed"));
  }
  return {};
}

}  // namespace

// Stops at the first failure and undoes nothing itself. Staging updates the entries in place, and
// these updated records are what the journal receives and what a rollback needs.
ImportEntriesResult<void> apply_import_entries(persistence::Entries& entries,
                                               const SaveImportJournal& save) {
  // The targets are changed in place below, never added or removed, so the roots' paths stay.
  const AgentRoots roots = agent_roots_of(entries);
  CORVANE_TRY(check_roots(roots, Kind::stale));
  for (std::size_t i = 0; i < entries.directories.size(); ++i) {
    // The outcome is held back until the journal is saved, so the record of a failed attempt is
    // saved too. If both fail, the journal failure is the one returned.
    auto created = create_owned_directory(entries.directories[i]);
    CORVANE_TRY(saved(save, entries, {ImportEntriesStep::Kind::directory, i}));
    CORVANE_TRY(as(Kind::stale, std::move(created)));
  }
  for (std::size_t i = 0; i < entries.targets.size(); ++i) {
    persistence::EntryTarget& target = entries.targets[i];
    CORVANE_TRY(check_roots(roots, Kind::stale));
    // Starts as success, because kept and removed entries have nothing to stage. They still save a
    // step: keep, create, remove gives target steps 0, 1 and 2.
    base::MessageResult<void> staged;
    if (persistence::EntryCreation* creation = target.change.if_create()) {
      staged = stage_entry_creation(*creation);
    } else if (persistence::Replacement* replacement = target.change.if_replace()) {
      staged = stage_replacement(*replacement);
    }
    CORVANE_TRY(saved(save, entries, {ImportEntriesStep::Kind::target, i}));
    CORVANE_TRY(as(Kind::stale, std::move(staged)));
  }
  // Nothing is saved in this loop, as the records were completed during staging. Kept entries and
  // removals without a backup match no branch and are left alone.
  for (const persistence::EntryTarget& target : entries.targets) {
    CORVANE_TRY(check_roots(roots, Kind::stale));
    if (const persistence::Replacement* replacement = target.change.if_replace()) {
      CORVANE_TRY(as(Kind::stale, complete_replacement(*replacement)));
    } else if (const persistence::EntryBackup* backup = backup_of(target.change)) {
      CORVANE_TRY(as(Kind::stale, move_entry_to_backup(*backup)));
    } else if (const persistence::EntryCreation* creation = target.change.if_create()) {
      CORVANE_TRY(as(Kind::stale, publish_staged_entry(*creation)));
    }
  }
  return {};
}

// Changes nothing and stops at the first target that differs.
ImportEntriesResult<void> check_import_entries(const persistence::Entries& entries) {
  CORVANE_TRY(check_roots(entries, Kind::stale));
  for (const persistence::EntryTarget& target : entries.targets) {
    CORVANE_TRY(as(Kind::stale, check_target(target)));
  }
  return {};
}

// Meant for an import that is to stand, since it removes the backups and replaced originals a
// rollback would restore. A failure leaves the leftovers of later targets in place, which
// import_entries_residue_exists can detect.
ImportEntriesResult<void> finish_import_entries(const persistence::Entries& entries) {
  CORVANE_TRY(check_roots(entries, Kind::recovery));
  for (const persistence::EntryTarget& target : entries.targets) {
    if (const persistence::EntryCreation* creation = target.change.if_create()) {
      CORVANE_TRY(as(Kind::recovery, discard_staged_entry(*creation)));
    } else if (const persistence::Replacement* replacement = target.change.if_replace()) {
      CORVANE_TRY(as(Kind::recovery, remove_replaced_original(*replacement)));
      CORVANE_TRY(as(Kind::recovery, discard_replacement_anchor(*replacement)));
    } else if (const persistence::EntryBackup* backup = backup_of(target.change)) {
      CORVANE_TRY(as(Kind::recovery, remove_entry_backup(*backup)));
    }
  }
  return {};
}

ImportEntriesResult<void> roll_back_import_entries(const persistence::Entries& entries) {
  CORVANE_TRY(check_roots(entries, Kind::recovery));
  // Targets are undone last to first, and before the directories, because their entries may lie
  // inside those.
  for (const persistence::EntryTarget& target : entries.targets | std::views::reverse) {
    if (const persistence::EntryCreation* creation = target.change.if_create()) {
      CORVANE_TRY(as(Kind::recovery, discard_unrecorded_staging(creation->staged, creation->staging,
                                                                creation->target)));
      CORVANE_TRY(as(Kind::recovery, undo_entry_creation(*creation)));
    } else if (const persistence::Replacement* replacement = target.change.if_replace()) {
      CORVANE_TRY(
          as(Kind::recovery, discard_unrecorded_staging(replacement->staged, replacement->staging,
                                                        replacement->target)));
      CORVANE_TRY(as(Kind::recovery, undo_replacement(*replacement)));
    } else if (const persistence::EntryBackup* backup = backup_of(target.change)) {
      CORVANE_TRY(as(Kind::recovery, restore_entry_from_backup(*backup)));
    }
  }
  // Planning sorts directories from shallow to deep, so the reverse order takes children before
  // parents: a, a/b, a/b/c are removed as a/b/c, a/b, a.
  for (const persistence::OwnedDirectory& directory : entries.directories | std::views::reverse) {
    CORVANE_TRY(as(Kind::recovery, remove_owned_directory(directory)));
  }
  return {};
}

// Answers true at the first leftover found. Kept entries, removals without a backup and owned
// directories do not count, and a failed lookup is an error, not a false.
base::MessageResult<bool> import_entries_residue_exists(const persistence::Entries& entries) {
  for (const persistence::EntryTarget& target : entries.targets) {
    if (const persistence::EntryCreation* creation = target.change.if_create()) {
      if (CORVANE_TRY(entry_exists(creation->staging))) return true;
    } else if (const persistence::Replacement* replacement = target.change.if_replace()) {
      const auto& first = replacement->old_staging ? replacement->old_staging : replacement->anchor;
      if (first && CORVANE_TRY(entry_exists(*first))) return true;
      const fs::path& second =
          replacement->old_staging ? *replacement->old_staging : replacement->staging;
      if (CORVANE_TRY(entry_exists(second))) return true;
    } else if (const persistence::EntryBackup* backup = backup_of(target.change)) {
      if (CORVANE_TRY(entry_exists(backup->backup))) return true;
    }
  }
  return false;
}

// Takes a parsed value, whereas serialize_entry_change yields text, so a round trip needs a parse
// in between.
json::Result<persistence::EntryChange> read_entry_change(const json::Value& value) {
  return json::read_from_value<persistence::EntryChange>(value);
}

json::Result<std::string> serialize_import_entries(const persistence::Entries& entries) {
  return json::to_record_text(entries);
}
json::Result<std::string> serialize_entry_target(const persistence::EntryTarget& target) {
  return json::to_record_text(target);
}
json::Result<std::string> serialize_entry_change(const persistence::EntryChange& change) {
  return json::to_record_text(change);
}

}  // namespace corvane::lifecycle::import_entries
