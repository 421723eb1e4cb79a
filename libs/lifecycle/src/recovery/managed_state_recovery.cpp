/*
 * Settles interrupted changes by running the recovery steps in a fixed order under the store's
 * mutation lock. A step that was not given is replaced by a check that no journal row of its kinds
 * is still prepared or committed, so unfinished work is reported and not passed over; a missing
 * staging sweep is simply skipped. The first error ends the run, and errors that are plain text or
 * library errors are turned into store errors on the way out.
 */
#include "corvane/lifecycle/recovery/managed_state_recovery.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "corvane/lifecycle/batches/skill_application_recovery.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/platform/git/git_locks.hpp"

namespace corvane::lifecycle {
namespace {

using Kinds = std::span<const std::string_view>;

// These arrays name the kinds each step answers for and are read only when that step is missing. A
// kind that its step handles but its array lacks would go unreported in that case.
constexpr std::array k_import_kinds = {persistence::mutation_kind_import_account_snapshot};
constexpr std::array k_subagent_kinds = {persistence::mutation_kind_configure_subagents};
constexpr std::array k_batch_kinds = {persistence::mutation_kind_set_skill_applications};
constexpr std::array k_entry_kinds = {mutation_kind_enable_skill, mutation_kind_disable_skill,
                                      mutation_kind_repair_skill};
constexpr std::array k_lifecycle_kinds = {persistence::mutation_kind_sync_skill,
                                          persistence::mutation_kind_restore_skill,
                                          persistence::mutation_kind_remove_skill,
                                          persistence::mutation_kind_preserve_source_conflict,
                                          persistence::mutation_kind_resolve_agent_conflict,
                                          persistence::mutation_kind_restore_agent_original};
constexpr std::array k_library_kinds = {persistence::mutation_kind_ingest,
                                        persistence::mutation_kind_remove_managed};

// In place of a step that is not given: success only while none of its kinds is unfinished.
persistence::StoreResult<void> refuse_unsettled(const persistence::StateStore& store, Kinds kinds) {
  auto rows = persistence::with_connection<persistence::StateStoreFamily>(
      store.database(),
      [](persistence::Connection& c) -> persistence::StoreResult<std::vector<std::string>> {
        // Committed rows count as unfinished too, since a commit can still have work after it,
        // such as purging content. Ordering by id makes the reported kind that of the first
        // matching row.
        return persistence::store_result(c.query_all(
            "SELECT kind FROM mutations WHERE state IN ('prepared', 'committed') ORDER BY id",
            persistence::read_first_column<std::string>));
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const std::string& kind : *rows) {
    // Rows of other kinds are passed over, as they belong to other steps. With a sync row followed
    // by an ingest row, the check for the library kinds skips the first and fails on the second.
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
      return std::unexpected(persistence::StateStoreError::recovery_failed(
          std::string(k_recovery_step_unavailable) + kind));
    }
  }
  return {};
}

persistence::StoreResult<void> run_text_step(const persistence::StateStore& store,
                                             const TextRecoveryStep& step, Kinds kinds) {
  if (!step) return refuse_unsettled(store, kinds);
  if (auto done = step(store); !done) {
    return std::unexpected(persistence::StateStoreError::recovery_failed(std::move(done.error())));
  }
  return {};
}

persistence::StoreResult<void> run_steps(const persistence::StateStore& store,
                                         const ManagedStateRecoverySteps& steps) {
  // Handled apart from the text steps because this step already returns a store error, which goes
  // to the caller as it is.
  if (steps.account_imports) {
    CORVANE_TRY(steps.account_imports(store));
  } else {
    CORVANE_TRY(refuse_unsettled(store, k_import_kinds));
  }
  CORVANE_TRY(run_text_step(store, steps.subagent_configurations, k_subagent_kinds));
  CORVANE_TRY(run_text_step(store, steps.application_batches, k_batch_kinds));
  CORVANE_TRY(run_text_step(store, steps.skill_application_entries, k_entry_kinds));
  CORVANE_TRY(run_text_step(store, steps.lifecycle_mutations, k_lifecycle_kinds));
  // Without a library step the run ends here with the result of the check, so the sweep does not
  // run even when one is given.
  if (!steps.library_operations) return refuse_unsettled(store, k_library_kinds);
  // A copy of its own, as the library's repository and artifact store keep the store by value.
  const persistence::StateStore copy = store;
  if (auto done = steps.library_operations(copy); !done) {
    return std::unexpected(persistence::library_error_to_recovery_failed(done.error()));
  }
  // The sweep comes last because sweep_unnamed_staging spares staging named by a prepared or
  // committed row. Run earlier, it would still spare the staging of changes that the steps above
  // are about to settle.
  if (!steps.staging_sweep) return {};
  if (auto swept = steps.staging_sweep(store); !swept) {
    return std::unexpected(persistence::StateStoreError::recovery_failed(std::move(swept.error())));
  }
  return {};
}

}  // namespace

persistence::StoreResult<void> recover_managed_state_store(const persistence::StateStore& store,
                                                           const ManagedStateRecoverySteps& steps) {
  auto lock = CORVANE_TRY(store.acquire_mutation_lock());
  // A change cut short inside a Git command can leave that command's lock files in the version
  // ledger, and Git would refuse to finish or undo the change while they are there. Every
  // writer of the ledger holds the mutation lock.
  platform::clear_stale_git_locks(store.versions_repository());
  // The result is kept in a variable, not unwrapped on the spot, so that the release below is
  // reached after a failed run as well.
  auto result = run_steps(store, steps);
  lock.release();
  return result;
}

}  // namespace corvane::lifecycle
