// The disk steps of a snapshot import and the two procedures that settle them. Publication
// stages and publishes every artifact of the plan, then carries out the agent entries and the
// native configuration files, recording each step in the import's progress log and writing the
// completed journal into its row once at the end (account_import_progress.hpp); finishing (after
// the commit) removes the backups, parked originals and staging; rolling back (instead of the
// commit) puts the native files, then the entries, then the artifacts back. Both settle a
// journal whose steps are partly or wholly done already, so recovery can repeat them.
//
// A folder the import planned to create is removed by a roll-back only while it is empty and
// still the one the import made (or, made just before an interruption with no identity saved,
// while it is empty); any other folder there is not the import's to remove and the roll-back
// goes on without it (account_import_recovery.hpp reports it).
//
// Callers hold mutation.lock; the connection is locked only to write the journal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/lifecycle/imports/account_import_recovery.hpp"
#include "corvane/lifecycle/imports/account_import_request.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/account_import_journal.hpp"

namespace corvane::lifecycle {

inline constexpr std::string_view k_import_storage_unavailable =
    "snapshot_import_storage_unavailable";

// Where an import stands; tests stop a process at one of them.
enum class ImportCheckpoint {
  journaled,        // the journal row is inserted, nothing on disk has changed
  staged,           // the new artifacts are staged and about to be flushed (none: not told)
  before_progress,  // a disk step is done and its record is about to be saved
  progress,         // a disk step's record is saved
  committed,        // the commit transaction ended
  finished,         // finishing ended, the row is not yet "completed"
};
using ImportCheckpointObserver = std::function<void(ImportCheckpoint)>;

// Told how many of the plan's artifacts are written: after each one staged, then once all are
// published; the long part of a large import, for a progress display. Called on the importing
// thread under mutation.lock; it must not touch the store.
using ImportProgressObserver = std::function<void(std::size_t done, std::size_t total)>;

// Artifacts (a state failure), then entries and native files (a device conflict, or the failure
// of recording a step or of writing the journal). `journal` is updated in place with every
// identity recorded; on success the row's payload holds it too.
AccountImportResult<void> publish_account_import(const persistence::StateStore& store,
                                                 std::string_view operation_id,
                                                 const AccountImportRequest& request,
                                                 persistence::AccountImportJournal& journal,
                                                 const ImportCheckpointObserver& observe = {},
                                                 const ImportProgressObserver& progress = {});

// As publish_account_import, for a request whose target has passed validate_snapshot and has not
// changed since.
AccountImportResult<void> publish_validated_account_import(
    const persistence::StateStore& store, std::string_view operation_id,
    const AccountImportRequest& request, persistence::AccountImportJournal& journal,
    const ImportCheckpointObserver& observe = {}, const ImportProgressObserver& progress = {});

// The texts are those of the failing step.
base::MessageResult<void> finish_snapshot_import(const persistence::AccountImportJournal& journal,
                                                 const persistence::StateStore& store);
base::MessageResult<void> roll_back_snapshot_import(
    const persistence::AccountImportJournal& journal, const persistence::StateStore& store);

// The snapshot import's own finishing and roll-back, for recovery.
class SnapshotImportRecoverySteps final : public AccountImportRecoverySteps {
 public:
  base::MessageResult<void> roll_back_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore& store) const override;
  base::MessageResult<void> finish_account_import_journal(
      const persistence::AccountImportJournal& journal,
      const persistence::StateStore& store) const override;
};

}  // namespace corvane::lifecycle
