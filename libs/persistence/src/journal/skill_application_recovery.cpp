/*
 * Brings unfinished skill enable, disable and repair rows to an end, one at a time in id order. A
 * prepared row is undone and becomes "rolled_back"; a committed one is carried through and becomes
 * "completed". The disk work comes before the state update, so a row whose work fails stays
 * unfinished and is selected again by the next run. The first failure ends the run and leaves the
 * later rows as they are.
 */
#include "corvane/persistence/journal/skill_application_recovery.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "corvane/persistence/artifacts/artifact_store.hpp"
#include "corvane/persistence/artifacts/entry_links.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/persistence/lifecycle/entry_primitives.hpp"
#include "corvane/persistence/lifecycle/lifecycle_transaction.hpp"
#include "corvane/persistence/records/application_mutation.hpp"
#include "corvane/persistence/records/record_reading.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "failure.hpp"

namespace corvane::persistence {
namespace {

namespace fs = std::filesystem;

using EntryRow = std::tuple<std::string, std::string, std::string, std::string>;

MessageResult<std::vector<EntryRow>> unfinished_rows(const StateStore& store) {
  return with_connection<LifecycleFamily>(
      store.database(), [](Connection& c) -> MessageResult<std::vector<EntryRow>> {
        return statement_result(c.query_all(
            "SELECT id, kind, state, payload FROM mutations WHERE kind IN ('enable_skill', "
            "'disable_skill', 'repair_skill') AND state IN ('prepared', 'committed') ORDER BY id",
            read_columns<std::string, std::string, std::string, std::string>));
      });
}

bool creates_entry(std::string_view kind) {
  return kind == mutation_kind_enable_skill || kind == mutation_kind_repair_skill;
}

// Puts back what a prepared change moved aside, or removes what it created.
MessageResult<void> undo(std::string_view kind, const ApplicationMutation& mutation,
                         const fs::path& staged) {
  // Without a staged entry nothing is there to put back: an enable or repair only has its own
  // entry removed, and a disable leaves the entry path alone.
  if (!entry_path_present(staged)) {
    if (creates_entry(kind)) {
      CORVANE_TRY(remove_entry_if_ours(mutation.entry_path, mutation.target_path));
    }
  } else {
    // The restore needs the entry path free, so what the change created goes first.
    CORVANE_TRY(remove_entry_if_ours(mutation.entry_path, mutation.target_path));
    CORVANE_TRY(restore_moved_path(mutation.entry_path, staged));
  }
  return remove_containing_directory(staged);
}

// The entry a committed enable or repair made: linked again when it is missing, accepted when
// it is the link or an equal copy of the target, refused otherwise.
MessageResult<void> finish_entry(const ApplicationMutation& mutation) {
  auto status = platform::inspect_entry(mutation.entry_path);
  if (!status) {
    // Only "not found" leads to a new link; any other inspection error fails, since the entry may
    // still exist.
    if (!status.error().is_not_found()) return fail(status.error().message);
    return create_entry_link(mutation.target_path, mutation.entry_path);
  }
  // Stays false for anything but a symlink or directory, so a plain file at the entry path is
  // refused.
  bool ours = false;
  if (status->is_symlink()) {
    ours = CORVANE_TRY(entry_links_to(mutation.entry_path, mutation.target_path));
  } else if (status->is_directory()) {
    ours = CORVANE_TRY(trees_equal(mutation.entry_path, mutation.target_path));
  }
  if (!ours) return fail(k_committed_entry_occupied);
  return {};
}

MessageResult<void> settle(const StateStore& store, const EntryRow& row) {
  const auto& [id, kind, state, payload] = row;
  auto mutation = decode_stored_record<ApplicationMutation>(payload);
  if (!mutation) return fail(mutation.error().to_string());
  // The id names a folder under the content root; an id that could name one elsewhere is
  // never turned into a path.
  if (auto safe = check_operation_id(id); !safe) return fail(safe.error().message());
  // An id of "op1" gives the path "op1/entry" below the entries folder. The same staged path
  // serves both the undo and the clean-up.
  const fs::path staged = store.content_root() / k_entries_folder / id / "entry";
  if (state == "prepared") {
    CORVANE_TRY(undo(kind, *mutation, staged));
    return update_batch_mutation_state(store, id, "rolled_back");
  }
  // A committed disable has no entry to make, so only its staged folder is left to remove. For the
  // other kinds the entry is confirmed first, and a refused entry keeps the staged folder.
  if (creates_entry(kind)) CORVANE_TRY(finish_entry(*mutation));
  CORVANE_TRY(remove_containing_directory(staged));
  return update_batch_mutation_state(store, id, "completed");
}

}  // namespace

MessageResult<void> recover_skill_application_entries(const StateStore& store) {
  const auto rows = CORVANE_TRY(unfinished_rows(store));
  for (const EntryRow& row : rows) {
    CORVANE_TRY(settle(store, row));
  }
  return {};
}

}  // namespace corvane::persistence
