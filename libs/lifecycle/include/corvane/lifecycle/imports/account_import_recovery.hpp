// Recovery of interrupted account snapshot imports, run by the store's recovery operation under
// mutation.lock: each "import_account_snapshot" row is settled by its journal state alone. A
// "prepared" import is rolled back and becomes "rolled_back"; a "committed" one is finished and
// becomes "completed"; a "completed" one is finished again, which removes whatever it left on
// disk and changes nothing when it is clean. Nothing is re-planned.
//
// Finishing and rolling back a whole import belong to the snapshot import (native part, entry
// changes, artifacts, in that order) and come in as AccountImportRecoverySteps; both must accept
// their own finished work, since recovery repeats them after an interruption.
//
// Thread-safety: a blocking worker; the connection lock is held only while rows are read and
// while each state is moved, never during the disk steps.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view k_account_import_recovery_required =
    "account import recovery required";
inline constexpr std::string_view k_invalid_account_import_journal =
    "invalid account import journal";
// The problem code of a folder a roll-back left in place.
inline constexpr std::string_view k_agent_directory_kept = "agent_directory_kept";

class AccountImportRecoverySteps {
 public:
  virtual ~AccountImportRecoverySteps() = default;
  // Undoes the native part, then each entry change, then each journaled artifact.
  virtual base::MessageResult<void> roll_back_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore& store) const = 0;
  // Completes the native part, cleans each entry change and each artifact's staging.
  virtual base::MessageResult<void> finish_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore& store) const = 0;
};

// Every row of the kind in ascending id order, stopping at the first that cannot be settled:
// Recovery "account import recovery required" (the cause is not passed on); a failure to lock
// or read the database keeps its own store error.
persistence::StoreResult<void> recover_account_imports(const persistence::StateStore& store,
                                                       const AccountImportRecoverySteps& steps);

// One listed row, for a recovery that dispatches over kinds; the text on failure is
// "account import recovery required".
base::MessageResult<void> recover_import_account_snapshot(const persistence::StateStore& store,
                                                          const AccountImportRecoverySteps& steps,
                                                          std::string_view mutation_id,
                                                          std::string_view state,
                                                          std::string_view payload);

using ImportRowRecovery = std::function<base::MessageResult<void>(
    const persistence::StateStore& store, std::string_view mutation_id, std::string_view state,
    std::string_view payload)>;
// recover_import_account_snapshot with its steps bound; `steps` must outlive the result.
ImportRowRecovery bind_import_account_snapshot_recovery(const AccountImportRecoverySteps& steps);

// The folders the import planned to create (for agent entries and for native files) that are
// still there: after a roll-back, the ones it was not its place to remove.
base::MessageResult<std::vector<std::filesystem::path>> kept_import_directories(
    const persistence::AccountImportJournal& journal);

// After a roll-back of the still "prepared" row `mutation_id`: each folder left in place is
// named on the error output and added to the journal's entry problems as
// "agent_directory_kept" (object kind "agent_configuration", the folder's path as its key), and
// the journal is saved. Nothing kept: nothing written.
base::MessageResult<void> report_kept_import_directories(const persistence::StateStore& store,
                                                         std::string_view mutation_id,
                                                         persistence::AccountImportJournal journal);

// Whether a completed import still has anything on disk: entry staging, parked or backed-up
// entries, native staging files or backups, staged artifacts. "invalid account import journal"
// for a payload that does not read.
base::MessageResult<bool> account_import_has_leftovers(std::string_view payload);
base::MessageResult<bool> import_account_snapshot_cleanup_pending(std::string_view payload);

// The native and entry halves of the snapshot import's finishing and roll-back, in their
// order, for the snapshot import to run around its artifact steps.
base::MessageResult<void> roll_back_import_native_and_entries(
    const persistence::AccountImportJournal& journal);
base::MessageResult<void> finish_import_native_and_entries(
    const persistence::AccountImportJournal& journal);

}  // namespace corvane::lifecycle
