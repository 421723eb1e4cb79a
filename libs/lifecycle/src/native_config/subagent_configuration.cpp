/*
 * Runs one configuration request from start to end and recovers requests that were interrupted.
 * Under the mutation lock it plans the edits, stores the plan as a journal in the database, writes
 * the files, and commits the subagent changes. A failure up to the commit rolls the files back;
 * after the commit only the removal of staging files and backups remains, and a failure there is
 * reported as pending cleanup instead of an error. Recovery reads the same journal and picks
 * between undoing and finishing by the row's state.
 */
#include "corvane/lifecycle/native_config/subagent_configuration.hpp"

#include <tuple>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/content_contracts/names.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/native_config/entry_backup_steps.hpp"
#include "corvane/lifecycle/native_config/native_config_writing.hpp"
#include "corvane/lifecycle/subagents/subagent_requests.hpp"
#include "corvane/lifecycle/subagents/subagent_store.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"
#include "corvane/platform/fs/entry_status.hpp"

namespace corvane::lifecycle::native_config {
namespace {

void add_subagent(persistence::MutationScope& scope, const content_contracts::Subagent& subagent) {
  scope.subagent_ids.insert(subagent.id);
  scope.subagent_name_keys.insert(content_contracts::name_key(subagent.name));
  for (const auto& member : subagent.members) scope.skill_name_keys.insert(member.name_key);
}

// Takes in both sides of each change, so renaming a subagent from A to B claims both names, and a
// member dropped by the change is still covered.
persistence::MutationScope scope_of_mutation(const persistence::SubagentMutation& mutation) {
  persistence::MutationScope scope;
  for (const auto& change : mutation.subagents) {
    if (change.before) add_subagent(scope, *change.before);
    if (change.after) add_subagent(scope, *change.after);
  }
  return scope;
}

// A payload that cannot be read becomes a recovery conflict, since without the journal there is no
// telling which files belong to the request.
base::MessageResult<persistence::SubagentConfigJournal> read_journal(std::string_view payload) {
  auto journal = json::read_stored_record<persistence::SubagentConfigJournal>(payload);
  if (!journal) return persistence::fail(k_recovery_conflict);
  return std::move(*journal);
}

// Each step runs only if the one before it succeeded, and the first error falls through to the
// rollback below. The journal is passed by reference because writing fills in the identities that
// checking and rollback rely on.
base::MessageResult<void> execute(const persistence::StateStore& store,
                                  const SubagentConfigurationRequest& request,
                                  const SubagentConfigurationHook& hook,
                                  persistence::SubagentConfigJournal& journal) {
  // Called after each folder made and each file staged, so the stored journal knows what was
  // created before the next step builds on it.
  const auto persist = [&](const persistence::SubagentConfigJournal& current) {
    return persist_subagent_journal(store, request.request_id, current);
  };
  auto step = write_native_config_files(journal, persist);
  if (step) step = hook();
  // Comes after the hook, so a file edited while the hook ran stops the commit.
  if (step) step = check_native_files_unchanged(journal);
  if (step) step = commit_subagent_configuration(store, journal.mutation, request.request_id);
  if (step) return {};
  // When the undo fails, the row is not marked as rolled back; if it is still 'prepared', recovery
  // tries again.
  if (!roll_back_native_config_files(journal)) return persistence::fail(k_recovery_conflict);
  if (!persistence::update_native_mutation_state(store, request.request_id, "rolled_back")) {
    return persistence::fail(persistence::subagent_storage_failed_text);
  }
  // The rollback worked, so the caller gets the error that caused it.
  return step;
}

// An empty optional means the request is new. A known request gets its recorded outcome, and one
// without a readable outcome is an error, not a reason to run it again.
base::MessageResult<std::optional<SubagentConfigurationOutcome>> replayed(
    const persistence::StateStore& store, const SubagentConfigurationRequest& request) {
  auto earlier =
      CORVANE_TRY(check_subagent_request_replay(store, request.request_id, request.fingerprint));
  if (!earlier) return std::optional<SubagentConfigurationOutcome>{};
  auto outcome = completed_subagent_request_result(store, request.request_id);
  if (!outcome || !*outcome) return persistence::fail(k_subagent_state_invalid);
  return std::optional<SubagentConfigurationOutcome>(
      SubagentConfigurationOutcome{(*outcome)->request_id, (*outcome)->cleanup_pending});
}

}  // namespace

persistence::MutationScope subagent_configuration_scope(
    const SubagentConfigurationRequest& request) {
  auto scope = scope_of_mutation(request.mutation);
  for (const auto& change : request.native_changes) scope.paths.insert(change.path);
  return scope;
}

// Rebuilds the scope from a stored payload. Its paths come from the journal, which lists just the
// files whose text changes, so it can be narrower than the scope made from the request.
base::MessageResult<persistence::MutationScope> pending_subagent_configuration_scope(
    std::string_view payload) {
  const auto journal = CORVANE_TRY(read_journal(payload));
  auto scope = scope_of_mutation(journal.mutation);
  for (const auto& target : journal.files) scope.paths.insert(target.path);
  return scope;
}

base::MessageResult<bool> subagent_cleanup_pending(std::string_view payload) {
  const auto journal = CORVANE_TRY(read_journal(payload));
  for (const auto& target : journal.files) {
    if (platform::inspect_entry(target.staging)) return true;
    if (target.backup) {
      auto exists = entry_exists(target.backup->backup);
      // A failed lookup counts as pending: trying the cleanup once more is better than leaving a
      // backup behind unnoticed.
      if (!exists || *exists) return true;
    }
  }
  return false;
}

// Stores the whole journal again on each call, not just the part that changed.
base::MessageResult<void> persist_subagent_journal(
    const persistence::StateStore& store, std::string_view request_id,
    const persistence::SubagentConfigJournal& journal) {
  auto payload = json::to_record_text(journal);
  if (!payload) return persistence::fail(k_subagent_state_invalid);
  return persistence::update_mutation_payload(store, request_id, *payload);
}

base::MessageResult<SubagentConfigurationOutcome> store_configure_subagents(
    const persistence::StateStore& store, const SubagentConfigurationRequest& request,
    const SubagentConfigurationHook& hook, const persistence::EntryScopeBuilder& pending_scope) {
  if (request.fingerprint.empty() || !base::Uuid::parse(request.request_id)) {
    return persistence::fail(k_invalid_application_request);
  }
  // Asked before locking, so a repeated request gets its answer even while another change holds
  // the lock.
  if (auto earlier = CORVANE_TRY(replayed(store, request))) return *earlier;
  auto lock = store.acquire_mutation_lock();
  if (!lock) return persistence::fail(lock.error().is_busy() ? "busy" : "state_failed");
  // Asked again because another process may have finished this same request between the first
  // check and getting the lock.
  if (auto earlier = CORVANE_TRY(replayed(store, request))) return *earlier;
  if (auto overlap = persistence::check_pending_mutation_overlap(
          store, subagent_configuration_scope(request), pending_scope);
      !overlap) {
    return std::unexpected(overlap.error());
  }
  // This first call can stop the request before anything is planned or stored; execute calls the
  // hook again once the files are written.
  CORVANE_TRY(hook());
  CORVANE_TRY(check_subagent_configuration(store, request.mutation));
  auto journal = CORVANE_TRY(plan_native_config_edits(request));
  auto payload = json::to_record_text(journal);
  if (!payload) return persistence::fail(k_subagent_state_invalid);
  // The plan must be stored before execute touches a file, or an interruption would leave changes
  // that recovery knows nothing about.
  CORVANE_TRY(persistence::insert_subagent_mutation(store, request.request_id, *payload));
  CORVANE_TRY(execute(store, request, hook, journal));
  // The && keeps the row from being marked completed while cleanup has failed. The commit already
  // stands, so the request still succeeds, with cleanup_pending set to true.
  const bool finished =
      finish_native_config_files(journal) &&
      persistence::update_native_mutation_state(store, request.request_id, "completed");
  return SubagentConfigurationOutcome{request.request_id, !finished};
}

// The first row that fails ends the run with its error, leaving the rows after it for a later
// call.
base::MessageResult<void> recover_subagent_configuration(const persistence::StateStore& store) {
  auto rows = persistence::with_connection<
      persistence::TextFamily>(store.database(), [&](persistence::Connection& connection) {
    return persistence::text_result(connection.query_all(
        "SELECT id, state, payload FROM mutations WHERE kind = 'configure_subagents' AND state IN "
        "('prepared', 'committed', 'completed') ORDER BY id",
        persistence::read_columns<std::string, std::string, std::string>));
  });
  if (!rows) return persistence::fail(persistence::subagent_storage_failed_text);
  for (const auto& [id, state, payload] : *rows) {
    // Completed rows are selected as well because files can be left over; those with nothing left
    // are skipped here.
    if (state == "completed" && !CORVANE_TRY(subagent_cleanup_pending(payload))) continue;
    const auto journal = CORVANE_TRY(read_journal(payload));
    if (state == "prepared") {
      // Files come before the state: if interrupted between the two, the row is still 'prepared'
      // and is found again.
      CORVANE_TRY(roll_back_native_config_files(journal));
      CORVANE_TRY(persistence::update_native_mutation_state(store, id, "rolled_back"));
    } else {
      CORVANE_TRY(finish_native_config_files(journal));
      CORVANE_TRY(persistence::update_native_mutation_state(store, id, "completed"));
    }
  }
  return {};
}

base::MessageResult<SubagentConfigurationOutcome>
StoreSubagentConfigurationRunner::store_configure_subagents(
    const SubagentConfigurationRequest& request, const SubagentConfigurationHook& hook) {
  // The namespace qualifier is needed: inside this method the plain name would find the member
  // itself, not the free function.
  return native_config::store_configure_subagents(*store_, request, hook, pending_scope_);
}

}  // namespace corvane::lifecycle::native_config
