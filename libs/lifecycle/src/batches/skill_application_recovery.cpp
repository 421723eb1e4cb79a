/*
 * Settles enable, disable and repair changes of skills that stopped halfway. Rows still prepared
 * are undone and become rolled_back; committed ones are carried to their end and become completed.
 * Each row's state is written after its file steps, so a run that stops in between meets the same
 * row again and must be able to repeat those steps. Rows go in id order, and the first error ends
 * the run with the later rows untouched.
 */
#include "corvane/lifecycle/batches/skill_application_recovery.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/records/application_mutation.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle {
namespace {

namespace fs = std::filesystem;

using EntryRow = std::tuple<std::string, std::string, std::string, std::string>;

// All rows are collected before the first one is settled, so the state updates do not change the
// set this query is still reading.
base::MessageResult<std::vector<EntryRow>> unfinished_rows(const persistence::StateStore& store) {
  return persistence::with_connection<LifecycleFamily>(
      store.database(),
      [](persistence::Connection& c) -> base::MessageResult<std::vector<EntryRow>> {
        return persistence::statement_result(c.query_all(
            "SELECT id, kind, state, payload FROM mutations WHERE kind IN ('enable_skill', "
            "'disable_skill', 'repair_skill') AND state IN ('prepared', 'committed') ORDER BY id",
            persistence::read_columns<std::string, std::string, std::string, std::string>));
      });
}

bool creates_entry(std::string_view kind) {
  return kind == mutation_kind_enable_skill || kind == mutation_kind_repair_skill;
}

// Puts back what a prepared change moved aside, or removes what it created.
base::MessageResult<void> undo(std::string_view kind,
                               const persistence::ApplicationMutation& mutation,
                               const fs::path& staged) {
  // With nothing staged, no old entry was moved aside. An enable or repair may still have made its
  // link, which has to go; for a disable the entry is left alone.
  if (!persistence::entry_path_present(staged)) {
    if (creates_entry(kind)) {
      CORVANE_TRY(remove_entry_if_ours(mutation.entry_path, mutation.target_path));
    }
  } else {
    // The entry's place is cleared of this change's own link before the staged entry moves back
    // into it.
    CORVANE_TRY(remove_entry_if_ours(mutation.entry_path, mutation.target_path));
    CORVANE_TRY(restore_moved_path(mutation.entry_path, staged));
  }
  return remove_containing_directory(staged);
}

// The entry a committed enable or repair made: linked again when it is missing, accepted when
// it is the link or an equal copy of the target, refused otherwise.
base::MessageResult<void> finish_entry(const persistence::ApplicationMutation& mutation) {
  auto status = platform::inspect_entry(mutation.entry_path);
  if (!status) {
    if (!status.error().is_not_found()) return persistence::fail(status.error().message);
    return persistence::create_entry_link(mutation.target_path, mutation.entry_path);
  }
  // Anything that is neither a link nor a directory, such as a plain file, leaves this false and
  // is refused.
  bool ours = false;
  if (status->is_symlink()) {
    ours = CORVANE_TRY(persistence::entry_links_to(mutation.entry_path, mutation.target_path));
  } else if (status->is_directory()) {
    ours = CORVANE_TRY(persistence::trees_equal(mutation.entry_path, mutation.target_path));
  }
  if (!ours) return persistence::fail(k_committed_entry_occupied);
  return {};
}

base::MessageResult<void> settle(const persistence::StateStore& store, const EntryRow& row) {
  const auto& [id, kind, state, payload] = row;
  auto mutation = persistence::decode_stored_record<persistence::ApplicationMutation>(payload);
  if (!mutation) return persistence::fail(mutation.error().to_string());
  // The id names a folder under the content root; an id that could name one elsewhere is
  // never turned into a path.
  if (auto safe = persistence::check_operation_id(id); !safe)
    return persistence::fail(safe.error().message());
  // For the id "op7" this is op7/entry below the entries folder, so removing the directory that
  // contains it removes op7.
  const fs::path staged = store.content_root() / persistence::k_entries_folder / id / "entry";
  if (state == "prepared") {
    CORVANE_TRY(undo(kind, *mutation, staged));
    return persistence::update_batch_mutation_state(store, id, "rolled_back");
  }
  // A committed disable has nothing to make at the entry; only its staged folder is left to drop.
  // The entry is finished first, so that a refusal leaves the staged folder in place.
  if (creates_entry(kind)) CORVANE_TRY(finish_entry(*mutation));
  CORVANE_TRY(remove_containing_directory(staged));
  return persistence::update_batch_mutation_state(store, id, "completed");
}

}  // namespace

base::MessageResult<void> recover_skill_application_entries(const persistence::StateStore& store) {
  const auto rows = CORVANE_TRY(unfinished_rows(store));
  for (const EntryRow& row : rows) {
    CORVANE_TRY(settle(store, row));
  }
  return {};
}

}  // namespace corvane::lifecycle
