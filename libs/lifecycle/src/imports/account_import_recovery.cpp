/*
 * Settles account imports that were interrupted before their mutation was done. For each selected
 * row the journal is parsed from the payload, the progress log is replayed over it, and the import
 * is rolled back if it was only prepared or finished otherwise. Only then does the row change
 * state, and the log is deleted last, so a failure on the way leaves what the next attempt needs.
 * The same journal also answers whether an import still has files to clean up.
 */
#include "corvane/lifecycle/imports/account_import_recovery.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/lifecycle/imports/account_import_progress.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::lifecycle {
namespace {

std::unexpected<std::string> import_recovery_required() {
  return std::unexpected(std::string(k_account_import_recovery_required));
}

// The agent whose skill folder lies in (or is) the folder; empty when none does.
std::string agent_of_directory(const persistence::AccountImportJournal& journal,
                               const std::filesystem::path& directory) {
  // The first target that fits gives the agent: for the folder h/x, a target with root h/x/skills
  // matches, one with root h/y does not.
  for (const persistence::EntryTarget& target : journal.entries.targets) {
    if (platform::path_starts_with(target.entry.root_path, directory)) return target.entry.agent_id;
  }
  return {};
}

}  // namespace

base::MessageResult<std::vector<std::filesystem::path>> kept_import_directories(
    const persistence::AccountImportJournal& journal) {
  std::vector<std::filesystem::path> kept;
  for (const persistence::OwnedDirectory& directory : journal.entries.directories) {
    // Meant to run after the roll-back, when a path that still exists is one the roll-back left.
    // It checks existence only, so a file under that name counts as well.
    if (CORVANE_TRY(entry_exists(directory.path))) kept.push_back(directory.path);
  }
  if (journal.native) {
    for (const persistence::OwnedDirectory& directory : journal.native->publication.directories) {
      if (CORVANE_TRY(entry_exists(directory.path))) kept.push_back(directory.path);
    }
  }
  return kept;
}

// Takes the journal by value: the problems are added to a copy, which is then saved as the
// mutation's payload.
base::MessageResult<void> report_kept_import_directories(
    const persistence::StateStore& store, std::string_view mutation_id,
    persistence::AccountImportJournal journal) {
  const auto kept = CORVANE_TRY(kept_import_directories(journal));
  if (kept.empty()) return {};
  for (const std::filesystem::path& directory : kept) {
    // The user has to look at these folders; nobody else will name them.
    std::fprintf(stderr,
                 "Corvane: the undone account import left the folder %s in place: it is not the "
                 "empty folder the import made\n",
                 directory.c_str());
    persistence::SnapshotDeviceProblem problem{agent_of_directory(journal, directory),
                                               persistence::SnapshotObjectKind::agent_configuration,
                                               directory.string(),
                                               std::string(k_agent_directory_kept)};
    auto& problems = journal.entries.problems;
    // A recovery that failed after saving runs again with these problems already in the payload;
    // without the check each run would add them once more.
    if (std::find(problems.begin(), problems.end(), problem) == problems.end()) {
      problems.push_back(std::move(problem));
    }
  }
  if (auto saved = update_account_import_journal(store, mutation_id, journal); !saved) {
    return std::unexpected(saved.error().code());
  }
  return {};
}

base::MessageResult<void> roll_back_import_native_and_entries(
    const persistence::AccountImportJournal& journal) {
  // The native files come first, and an error there returns before any entry is touched. The
  // mutation then keeps its state, so both parts must bear being rolled back again.
  if (journal.native) {
    CORVANE_TRY(native_config::roll_back_native_config_files(journal.native->publication));
  }
  if (auto undone = import_entries::roll_back_import_entries(journal.entries); !undone) {
    return std::unexpected(undone.error().detail);
  }
  return {};
}

base::MessageResult<void> finish_import_native_and_entries(
    const persistence::AccountImportJournal& journal) {
  if (journal.native) {
    CORVANE_TRY(native_config::finish_native_config_files(journal.native->publication));
  }
  // Passes on the failure's detail text, not a code; the native part's message is returned as it
  // is.
  if (auto finished = import_entries::finish_import_entries(journal.entries); !finished) {
    return std::unexpected(finished.error().detail);
  }
  return {};
}

base::MessageResult<void> recover_import_account_snapshot(const persistence::StateStore& store,
                                                          const AccountImportRecoverySteps& steps,
                                                          std::string_view mutation_id,
                                                          std::string_view state,
                                                          std::string_view payload) {
  auto journal = json::read_stored_record<persistence::AccountImportJournal>(payload);
  // Without a readable journal nothing on disk is touched and the row stays as it is.
  if (!journal) return import_recovery_required();
  // A prepared import's steps are in its progress log; a later row's payload already holds them,
  // and a log left beside it only repeats them.
  const auto progress = account_import_progress_path(store, mutation_id);
  // Must precede the roll-back, which would otherwise see the plan without the identities recorded
  // while the import ran.
  if (!apply_account_import_progress(progress, *journal)) return import_recovery_required();
  // Any other state counts as an import that took effect and has to be completed, not undone.
  const bool prepared = state == "prepared";
  auto settled = prepared ? steps.roll_back_account_import_journal(*journal, store)
                          : steps.finish_account_import_journal(*journal, store);
  if (!settled) return import_recovery_required();
  // A folder left in place is named, but it does not keep the import from being settled.
  if (prepared) (void)report_kept_import_directories(store, mutation_id, *journal);
  // The state moves only after the disk work succeeded; until then the row is still selected by
  // the next recovery. A row that is already "completed" is selected too, so finishing must accept
  // files that are gone.
  if (!persistence::update_mutation_state_by_kind(store, prepared ? "rolled_back" : "completed",
                                                  mutation_id)) {
    return import_recovery_required();
  }
  // The row is settled; nothing reads the log again.
  (void)remove_account_import_progress(progress);
  return {};
}

ImportRowRecovery bind_import_account_snapshot_recovery(const AccountImportRecoverySteps& steps) {
  // Holds a reference to the steps, so they must outlive the returned function.
  return [&steps](const persistence::StateStore& store, std::string_view mutation_id,
                  std::string_view state, std::string_view payload) {
    return recover_import_account_snapshot(store, steps, mutation_id, state, payload);
  };
}

persistence::StoreResult<void> recover_account_imports(const persistence::StateStore& store,
                                                       const AccountImportRecoverySteps& steps) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  {
    // The block gives the connection back before the loop, since each recovery works through the
    // store and updates the rows itself.
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(guard.error());
    // The ids run_account_import creates are version 7 UUIDs, whose text sorts by creation time,
    // so older imports are settled first.
    rows = CORVANE_TRY(persistence::store_result(guard->connection().query_all(
        "SELECT id,state,payload FROM mutations WHERE kind=?1 AND state IN "
        "('prepared','committed','completed') ORDER BY id",
        persistence::read_columns<std::string, std::string, std::string>,
        persistence::mutation_kind_import_account_snapshot)));
  }
  for (const auto& [id, state, payload] : rows) {
    // The first import that cannot be settled stops the run, and the rows after it keep their
    // state.
    if (!recover_import_account_snapshot(store, steps, id, state, payload)) {
      return std::unexpected(persistence::StateStoreError::recovery_failed(
          std::string(k_account_import_recovery_required)));
    }
  }
  return {};
}

// Only looks, changing nothing, and answers true at the first thing found. It goes by the payload
// alone and does not replay a progress log.
base::MessageResult<bool> account_import_has_leftovers(std::string_view payload) {
  auto journal = json::read_stored_record<persistence::AccountImportJournal>(payload);
  if (!journal) return std::unexpected(std::string(k_invalid_account_import_journal));
  if (CORVANE_TRY(import_entries::import_entries_residue_exists(journal->entries))) return true;
  if (journal->native) {
    // The native check takes the publication as text, so this part is serialized again.
    auto publication = json::to_record_text(journal->native->publication);
    if (!publication) return std::unexpected(std::string(k_invalid_account_import_journal));
    if (CORVANE_TRY(native_config::subagent_cleanup_pending(*publication))) return true;
  }
  for (const persistence::Artifact& artifact : journal->artifacts) {
    // An artifact still at its staged path is a leftover, even if the entries and native files are
    // done.
    if (CORVANE_TRY(entry_exists(artifact.descriptor.staged_path))) return true;
  }
  return false;
}

base::MessageResult<bool> import_account_snapshot_cleanup_pending(std::string_view payload) {
  return account_import_has_leftovers(payload);
}

}  // namespace corvane::lifecycle
