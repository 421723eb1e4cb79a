// The store side of an account snapshot import: runs the import's steps in a fixed order under
// mutation.lock, refuses to start on top of unfinished journal entries or when the local state
// is no longer the one the user reviewed, journals the whole import as one
// "import_account_snapshot" entry before anything is touched, and then either finishes that
// entry or rolls it back. An interrupted import is finished or undone by recovery.
//
// The steps themselves (source resolutions, capture, guard, preparation, journal, publication,
// roll-back, finishing, device problems) belong to the snapshot import and are handed in as
// AccountImportSteps, one object per import holding its request and inputs.
//
// Thread-safety: called from the blocking pool; one import at a time per store by mutation.lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/clock.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/lifecycle/imports/account_import_rows.hpp"
#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/snapshot_device_problem.hpp"

namespace corvane::lifecycle {

struct AccountImportRunResult {
  std::string operation_id;
  std::string target_digest;
  std::vector<persistence::SnapshotDeviceProblem> device_problems;
  // Committed, but the clean-up did not finish; recovery completes the entry later.
  bool cleanup_pending = false;

  friend bool operator==(const AccountImportRunResult&, const AccountImportRunResult&) = default;
};

// One import's steps, in the order the driver runs them.
class AccountImportSteps {
 public:
  virtual ~AccountImportSteps() = default;

  // Every imported source has a resolution; nothing is touched before this passes.
  virtual AccountImportResult<void> verify_import_source_resolutions() = 0;
  // Reads what the local snapshot needs inside the driver's read transaction.
  virtual AccountImportResult<void> capture_account_snapshot(
      persistence::Connection& connection) = 0;
  // The digest of the captured snapshot's encoding, after the read transaction has ended and
  // the connection is given back: building the snapshot may ask source providers to export a
  // configuration, which must not keep the database waiting.
  virtual AccountImportResult<std::string> captured_snapshot_digest() = 0;
  // Refuses an import that would delete a skill with saved agent originals.
  virtual AccountImportResult<void> check_import_guard(const persistence::StateStore& store) = 0;
  // Hashes and stages the artifacts, plans the entries and the native subagent state.
  virtual AccountImportResult<void> prepare_account_import(const persistence::StateStore& store,
                                                           std::string_view operation_id) = 0;
  // Inserts the "import_account_snapshot" entry, "prepared", with the journal as payload.
  virtual AccountImportResult<void> save_account_import_journal(
      const persistence::StateStore& store, std::string_view operation_id) = 0;
  // Moves the staged artifacts into place and changes the agents' entries.
  virtual AccountImportResult<void> publish_account_import(
      const persistence::StateStore& store) = 0;
  // The inputs of the commit transaction, with the journal entry id set to `operation_id`.
  virtual AccountImportResult<AccountImportCommit> account_import_commit(
      std::string_view operation_id) = 0;
  // Undoes the native part, then the entry changes, then the artifacts.
  virtual AccountImportResult<void> roll_back_account_import_journal(
      const persistence::StateStore& store) = 0;
  // Finishes the native part, the leftovers of the entry changes and the artifact staging.
  virtual AccountImportResult<void> finish_account_import_journal(
      const persistence::StateStore& store) = 0;
  virtual std::string target_digest() const = 0;
  virtual std::vector<persistence::SnapshotDeviceProblem> collect_account_import_problems()
      const = 0;
};

// Runs one import; `base_digest` is the digest of the local snapshot the caller based it on.
AccountImportResult<AccountImportRunResult> run_account_import(const persistence::StateStore& store,
                                                               AccountImportSteps& steps,
                                                               std::string_view base_digest,
                                                               const base::Clock& clock);

// The commit of a prepared import: its inputs from the steps, then commit_account_import.
AccountImportResult<void> commit_account_import_step(const persistence::StateStore& store,
                                                     AccountImportSteps& steps,
                                                     std::string_view operation_id);

}  // namespace corvane::lifecycle
