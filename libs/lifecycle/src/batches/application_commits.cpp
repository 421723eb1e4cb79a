#include "corvane/lifecycle/batches/application_commits.hpp"

#include "corvane/base/utf8.hpp"
#include "corvane/lifecycle/conflicts/agent_conflict_facts.hpp"
#include "corvane/lifecycle/entries/application_rows.hpp"
#include "corvane/lifecycle/entries/lifecycle_transaction.hpp"
#include "corvane/persistence/db/failure.hpp"
#include "corvane/persistence/records/record_reading.hpp"

namespace corvane::lifecycle {
namespace {

base::MessageResult<ApplicationRows> rows_of(const persistence::CenterSnapshot& center,
                                             const persistence::AgentEntryPlan& entry,
                                             std::string artifact_hash) {
  ApplicationRows rows;
  rows.entry_name = CORVANE_TRY(entry_name_of(entry));
  rows.center_id = center.id;
  rows.agent_id = entry.agent_id;
  rows.entry_path = entry.entry_path;
  rows.target_path = entry.target_path;
  rows.artifact_hash = std::move(artifact_hash);
  return rows;
}

// Moves the prepared journal row of `kind` to "committed"; anything else is refused, because
// the rows just written would then describe file work that recovery has undone or that was
// never journaled.
base::MessageResult<void> mark_committed(persistence::Connection& c, const std::string& mutation_id,
                                         std::string_view kind) {
  const std::size_t changed = CORVANE_TRY(persistence::statement_result(
      c.execute("UPDATE mutations SET state = 'committed' WHERE id = ?1 AND kind = ?2 AND "
                "state = 'prepared'",
                mutation_id, kind)));
  if (changed != 1) return persistence::fail(k_application_recovery_required);
  return {};
}

}  // namespace

base::MessageResult<void> insert_original_content(persistence::Connection& connection,
                                                  const persistence::OriginalContent& original) {
  auto record = persistence::encode_stored_record(original);
  if (!record) return persistence::fail(record.error().to_string());
  CORVANE_TRY(persistence::statement_result(connection.execute(
      "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) "
      "VALUES (?1, ?2, ?3, ?4)",
      original.id, original.center_id, original.entry.agent_id, *record)));
  return {};
}

base::MessageResult<persistence::EntryIdentity> resolved_entry_identity(
    const persistence::AgentConflictMutation& mutation) {
  std::optional<persistence::EntryIdentity> staged;
  if (mutation.replacement) {
    staged = mutation.replacement->staged;
  } else if (mutation.creation) {
    staged = mutation.creation->staged;
  }
  if (!staged) return persistence::fail(k_application_recovery_required);
  return *staged;
}

base::MessageResult<void> commit_application_mutation(const persistence::BatchMutation& batch,
                                                      const persistence::StateStore& store,
                                                      const std::string& mutation_id) {
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        for (const persistence::BatchTarget& target : batch.targets) {
          if (target.plan.kind == persistence::ApplicationPlanKind::adopt_same_content) {
            if (!target.replacement) return persistence::fail(k_application_recovery_required);
            const std::filesystem::path& adopted =
                target.replacement->old_staging.value_or(target.replacement->staging);
            CORVANE_TRY(ensure_target_state_current(store, target.center, target.entry, target.plan,
                                                    target.adoption, adopted));
          }
          ApplicationRows rows =
              CORVANE_TRY(rows_of(target.center, target.entry, target.center.artifact_hash));
          if (target.replacement) {
            if (!target.replacement->staged)
              return persistence::fail(k_application_recovery_required);
            rows.created_identity = target.replacement->staged;
          } else {
            rows.created_identity = target.created_identity;
          }
          CORVANE_TRY(write_application_rows(c, rows, target.plan));
          // A folder that was replaced by the managed entry is no longer the agent's own: the
          // discovered item that stood for it goes, as the next scan of the agent would find.
          if (target.replacement)
            CORVANE_TRY(conflicts::retire_agent_folder_items(c, target.entry));
        }
        return mark_committed(c, mutation_id, "set_skill_applications");
      });
}

base::MessageResult<void> commit_agent_conflict_resolution(
    const persistence::AgentConflictMutation& mutation, const persistence::StateStore& store,
    const std::string& mutation_id) {
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        if (mutation.original_content) {
          CORVANE_TRY(insert_original_content(c, *mutation.original_content));
        }
        if (mutation.content) CORVANE_TRY(commit_center_content(store, c, *mutation.content));
        if (!mutation.rename_path) {
          ApplicationRows rows =
              CORVANE_TRY(rows_of(mutation.center, mutation.entry, mutation.new_hash));
          rows.created_identity = CORVANE_TRY(resolved_entry_identity(mutation));
          CORVANE_TRY(write_application_rows(
              c, rows,
              persistence::ApplicationPlan{persistence::ApplicationPlanKind::enable, false}));
        }
        if (mutation.candidate_item_id) {
          const std::size_t retired = CORVANE_TRY(persistence::statement_result(
              c.execute("UPDATE items SET present = 0 WHERE id = ?1 AND present = 1",
                        *mutation.candidate_item_id)));
          if (retired != 1) return persistence::fail(k_agent_conflict_stale);
        }
        return mark_committed(c, mutation_id, "resolve_agent_conflict");
      });
}

base::MessageResult<void> commit_original_restore(const persistence::Restore& restore,
                                                  const persistence::StateStore& store) {
  const persistence::AgentOriginalRestoreRequest& request = restore.request;
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        if (!request.export_to) {
          ApplicationRows rows =
              CORVANE_TRY(rows_of(request.center, request.entry, request.center.artifact_hash));
          CORVANE_TRY(write_application_rows(
              c, rows,
              persistence::ApplicationPlan{persistence::ApplicationPlanKind::disable, false}));
        }
        const std::size_t deleted = CORVANE_TRY(persistence::statement_result(
            c.execute("DELETE FROM agent_original_contents WHERE id = ?1", request.original_id)));
        if (deleted != 1) return persistence::fail(k_agent_conflict_stale);
        return mark_committed(c, request.request_id, "restore_agent_original");
      });
}

base::MessageResult<void> update_entry_identity_and_payload(
    const persistence::StateStore& store, const persistence::BatchTarget& target,
    const std::optional<std::string>& new_identity_json,
    const std::optional<std::string>& old_identity_json, const std::string& mutation_id,
    const std::string& new_payload) {
  // A path that is no UTF-8 text matches no row (rows hold texts) and fails as a changed row.
  const std::string entry_path = base::replace_invalid_utf8(target.entry.entry_path.native());
  const std::string target_path = base::replace_invalid_utf8(target.entry.target_path.native());
  return in_lifecycle_transaction(
      store, [&](persistence::Connection& c) -> base::MessageResult<void> {
        const std::size_t entry = CORVANE_TRY(persistence::statement_result(c.execute(
            "UPDATE managed_entries SET entry_identity_json = ?3 WHERE center_id = ?1 AND "
            "agent_id = ?2 AND entry_identity_json IS ?4 AND entry_path = ?5 AND "
            "expected_target_path = ?6",
            target.center.id, target.entry.agent_id, new_identity_json, old_identity_json,
            entry_path, target_path)));
        if (entry != 1) return persistence::fail(k_application_recovery_required);
        const std::size_t payload = CORVANE_TRY(persistence::statement_result(
            c.execute("UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'committed'",
                      mutation_id, new_payload)));
        if (payload != 1) return persistence::fail(k_application_recovery_required);
        return {};
      });
}

}  // namespace corvane::lifecycle
