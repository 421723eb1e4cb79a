#include "corvane/lifecycle/imports/account_import_driver.hpp"

#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/lifecycle/imports/account_import_journal_updates.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle {
namespace {

using Kind = AccountImportError::Kind;

// The driver's read transaction: a poisoned lock is a state failure, a busy BEGIN or COMMIT is
// busy, any other failure a state failure.
struct ImportReadFamily {
  using Error = AccountImportError;
  static Error lock_poisoned() { return AccountImportError(Kind::state_failure); }
  static Error begin_failed(persistence::DatabaseError error) {
    return from_database(std::move(error));
  }
  static Error commit_failed(persistence::DatabaseError error) {
    return from_database(std::move(error));
  }
  static Error from_database(persistence::DatabaseError error) {
    return persistence::StateStoreError::from_database(std::move(error)).is_busy()
               ? AccountImportError(Kind::busy)
               : AccountImportError(Kind::state_failure);
  }
};

AccountImportError lock_error(const persistence::StateStoreError& error) {
  if (error.kind() == persistence::StateStoreError::Kind::busy)
    return AccountImportError(Kind::busy);
  if (error.kind() == persistence::StateStoreError::Kind::incomplete_mutations) {
    return AccountImportError(Kind::unfinished_work);
  }
  return AccountImportError(Kind::state_failure);
}

AccountImportResult<void> journal_state(persistence::ImportJournalResult<void> moved) {
  if (moved) return {};
  return std::unexpected(account_import_journal_error(moved.error()));
}

}  // namespace

AccountImportResult<void> commit_account_import_step(const persistence::StateStore& store,
                                                     AccountImportSteps& steps,
                                                     std::string_view operation_id) {
  AccountImportCommit commit = CORVANE_TRY(steps.account_import_commit(operation_id));
  // The entry the commit marks is always this import's own.
  commit.journal_entry_id = std::string(operation_id);
  return commit_account_import(store, commit);
}

AccountImportResult<AccountImportRunResult> run_account_import(const persistence::StateStore& store,
                                                               AccountImportSteps& steps,
                                                               std::string_view base_digest,
                                                               const base::Clock& clock) {
  CORVANE_TRY(steps.verify_import_source_resolutions());

  auto lock = persistence::lock_without_unfinished_mutations(store);
  if (!lock) return std::unexpected(lock_error(lock.error()));

  // The capture reads one consistent state; the writes come later, in the commit's own
  // transaction, under the same hold of mutation.lock. The snapshot is built and digested
  // after the connection is given back.
  CORVANE_TRY(persistence::with_read_transaction<ImportReadFamily>(
      store.database(), [&](persistence::Connection& connection) -> AccountImportResult<void> {
        return steps.capture_account_snapshot(connection);
      }));
  const std::string digest = CORVANE_TRY(steps.captured_snapshot_digest());
  if (digest != base_digest) return std::unexpected(AccountImportError(Kind::stale_base));

  CORVANE_TRY(steps.check_import_guard(store));
  const std::string operation_id = base::Uuid::new_v7(clock).to_string();
  CORVANE_TRY(steps.prepare_account_import(store, operation_id));
  CORVANE_TRY(steps.save_account_import_journal(store, operation_id));

  AccountImportResult<void> applied = steps.publish_account_import(store);
  if (applied) applied = commit_account_import_step(store, steps, operation_id);
  if (!applied) {
    // A failed roll-back or state move leaves the entry "prepared" for recovery, and its
    // failure is what the caller must hear about.
    CORVANE_TRY(steps.roll_back_account_import_journal(store));
    CORVANE_TRY(journal_state(
        persistence::update_mutation_state_by_kind(store, "rolled_back", operation_id)));
    return std::unexpected(std::move(applied).error());
  }

  AccountImportRunResult result;
  result.operation_id = operation_id;
  auto finished = steps.finish_account_import_journal(store);
  if (finished) {
    finished =
        journal_state(persistence::update_mutation_state_by_kind(store, "completed", operation_id));
  }
  // The import took effect; what is left over is recovery's to complete.
  result.cleanup_pending = !finished.has_value();
  result.target_digest = steps.target_digest();
  result.device_problems = steps.collect_account_import_problems();
  return result;
}

}  // namespace corvane::lifecycle
