#include "corvane/lifecycle/imports/account_import_recovery.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/entries/entry_creation_steps.hpp"
#include "corvane/lifecycle/import_entries/import_entries_disk.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::lifecycle {
namespace {

std::unexpected<std::string> import_recovery_required() {
  return std::unexpected(std::string(k_account_import_recovery_required));
}

}  // namespace

base::MessageResult<void> roll_back_import_native_and_entries(
    const persistence::AccountImportJournal& journal) {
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
  if (!journal) return import_recovery_required();
  const bool prepared = state == "prepared";
  auto settled = prepared ? steps.roll_back_account_import_journal(*journal, store)
                          : steps.finish_account_import_journal(*journal, store);
  if (!settled) return import_recovery_required();
  if (!persistence::update_mutation_state_by_kind(store, prepared ? "rolled_back" : "completed",
                                                  mutation_id)) {
    return import_recovery_required();
  }
  return {};
}

ImportRowRecovery bind_import_account_snapshot_recovery(const AccountImportRecoverySteps& steps) {
  return [&steps](const persistence::StateStore& store, std::string_view mutation_id,
                  std::string_view state, std::string_view payload) {
    return recover_import_account_snapshot(store, steps, mutation_id, state, payload);
  };
}

persistence::StoreResult<void> recover_account_imports(const persistence::StateStore& store,
                                                       const AccountImportRecoverySteps& steps) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  {
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(guard.error());
    rows = CORVANE_TRY(persistence::store_result(guard->connection().query_all(
        "SELECT id,state,payload FROM mutations WHERE kind=?1 AND state IN "
        "('prepared','committed','completed') ORDER BY id",
        persistence::read_columns<std::string, std::string, std::string>,
        persistence::mutation_kind_import_account_snapshot)));
  }
  for (const auto& [id, state, payload] : rows) {
    if (!recover_import_account_snapshot(store, steps, id, state, payload)) {
      return std::unexpected(persistence::StateStoreError::recovery_failed(
          std::string(k_account_import_recovery_required)));
    }
  }
  return {};
}

base::MessageResult<bool> account_import_has_leftovers(std::string_view payload) {
  auto journal = json::read_stored_record<persistence::AccountImportJournal>(payload);
  if (!journal) return std::unexpected(std::string(k_invalid_account_import_journal));
  if (CORVANE_TRY(import_entries::import_entries_residue_exists(journal->entries))) return true;
  if (journal->native) {
    auto publication = json::to_record_text(journal->native->publication);
    if (!publication) return std::unexpected(std::string(k_invalid_account_import_journal));
    if (CORVANE_TRY(native_config::subagent_cleanup_pending(*publication))) return true;
  }
  for (const persistence::Artifact& artifact : journal->artifacts) {
    if (CORVANE_TRY(entry_exists(artifact.descriptor.staged_path))) return true;
  }
  return false;
}

base::MessageResult<bool> import_account_snapshot_cleanup_pending(std::string_view payload) {
  return account_import_has_leftovers(payload);
}

}  // namespace corvane::lifecycle
