/*
 * Works out what a mutation would touch and claims it. A claim takes the store's mutation lock,
 * gathers the item, center, agent, path and name identifiers into a MutationScope, and checks that
 * scope against the pending mutations in the journal. The lock is handed to the caller only when
 * the check passes. The coordinator's methods wrap this for candidates and for a whole source and
 * translate store errors, while the scope builders for subagent changes and batch records work
 * from values in memory.
 */
#include "corvane/persistence/journal/mutation_coordinator.hpp"

#include "corvane/content_contracts/names.hpp"
#include "corvane/persistence/journal/mutation_journal.hpp"

namespace corvane::persistence {
namespace {

// Lets a failed query leave through the same StateStoreError channel as the locking calls around
// it.
template <typename T>
StoreResult<T> scope_read(DbResult<T> result) {
  if (!result) return std::unexpected(StateStoreError::from_database(std::move(result).error()));
  return std::move(*result);
}

// Items marked absent are included, as the query does not look at the present column. The
// connection lock ends with this function, before claim goes on to take it again for its own
// reads.
StoreResult<std::vector<std::string>> source_item_ids(const StateStore& store,
                                                      std::string_view source_id) {
  auto guard = store.database().lock_state_connection();
  if (!guard) return std::unexpected(StateStoreError::unreadable(guard.error().message()));
  return scope_read(guard->connection().query_all("SELECT id FROM items WHERE source_id = ?1",
                                                  read_first_column<std::string>, source_id));
}

// Keeps the lock only when the scope is clear; the guard goes out of scope on every failure.
StoreResult<FileLockGuard> claim(const StateStore& store, const std::vector<std::string>& item_ids,
                                 bool same_name_centers, const EntryScopeBuilder& build_scope,
                                 FileLockGuard lock) {
  // The scope is built from the store's current rows while the mutation lock is held; computed
  // before locking, it could be out of date by the time of the check.
  const auto scope = CORVANE_TRY(scope_of_candidate_items(store, item_ids, same_name_centers));
  CORVANE_TRY(check_store_scope(store, scope, build_scope));
  return lock;
}

}  // namespace

// Only busy sets the last field to true. The four kinds that share the break all become
// "state_failed" and stay distinguishable only by their text.
CoordinatorError coordinator_error_of(const StateStoreError& error) {
  using Kind = StateStoreError::Kind;
  switch (error.kind()) {
    case Kind::unsupported_schema_version:
      return {"unsupported_state", error.text(), false};
    case Kind::busy:
      return {"busy", error.text(), true};
    case Kind::incomplete_mutations:
      return {"state_incomplete", error.text(), false};
    case Kind::unreadable:
    case Kind::database:
    case Kind::filesystem:
    case Kind::recovery_failed:
      break;
  }
  return {"state_failed", error.text(), false};
}

// Suppose an item's name key is "foo", center c1 has the normalized name "foo", and c2, named
// "bar", lists the item as an origin. With same_name_centers the scope gets c1, c2, "foo" and
// "bar"; without it, only c2 and "bar". The managed entries of each center found add their agents
// and paths.
StoreResult<MutationScope> scope_of_candidate_items(const StateStore& store,
                                                    const std::vector<std::string>& item_ids,
                                                    bool same_name_centers) {
  auto guard = store.lock_connection();
  if (!guard) return std::unexpected(std::move(guard).error());
  Connection& c = guard->connection();
  MutationScope scope;
  for (const auto& item_id : item_ids) {
    // Added before the lookup, so an id without a row in items still takes part in the overlap
    // check, though it contributes nothing else.
    scope.item_ids.insert(item_id);
    const auto name = CORVANE_TRY(scope_read(c.query_optional(
        "SELECT name FROM items WHERE id = ?1", read_first_column<std::string>, item_id)));
    if (!name) continue;
    const auto key = content_contracts::name_key(*name);
    if (same_name_centers) scope.skill_name_keys.insert(key);
    // The flag is bound as ?3 and switches the name comparison off inside the SQL; centers linked
    // through origins are found either way.
    const auto centers = CORVANE_TRY(scope_read(c.query_all(
        "SELECT id,normalized_name FROM centers WHERE (?3 AND normalized_name = ?1) "
        "OR id IN (SELECT center_id FROM origins WHERE item_id = ?2)",
        read_columns_at<std::string, std::string>(0, 1), key, item_id, same_name_centers)));
    for (const auto& [center_id, normalized_name] : centers) {
      scope.center_ids.insert(center_id);
      // A center reached through origins may bear another name than the item, so its own key has
      // to be covered too.
      scope.skill_name_keys.insert(normalized_name);
      const auto entries = CORVANE_TRY(scope_read(
          c.query_all("SELECT agent_id, entry_path FROM managed_entries WHERE center_id = ?1",
                      read_columns_at<std::string, std::string>(0, 1), center_id)));
      for (const auto& [agent_id, entry_path] : entries) {
        scope.agent_ids.insert(agent_id);
        scope.paths.insert(entry_path);
      }
    }
  }
  return scope;
}

// The overlap check reports text only, so the recovery case is recognised by comparing it with the
// known constant. That case reaches the coordinator as "state_incomplete", any other failure as
// "state_failed". The 1 is a fixed argument, not a count taken from the journal.
StoreResult<void> check_store_scope(const StateStore& store, const MutationScope& scope,
                                    const EntryScopeBuilder& build_scope) {
  auto checked = check_pending_mutation_overlap(store, scope, build_scope);
  if (checked) return {};
  if (checked.error() == application_recovery_required_text) {
    return std::unexpected(StateStoreError::incomplete_mutations(1));
  }
  return std::unexpected(StateStoreError::unreadable(std::move(checked).error()));
}

StoreResult<FileLockGuard> claim_mutation_scope(const StateStore& store,
                                                const std::vector<std::string>& item_ids,
                                                const EntryScopeBuilder& build_scope) {
  // Taken before any row is read, so that another holder of this lock cannot change the rows
  // between building the scope and returning the claim.
  auto lock = CORVANE_TRY(store.acquire_mutation_lock());
  return claim(store, item_ids, true, build_scope, std::move(lock));
}

StoreResult<FileLockGuard> claim_source_scope(const StateStore& store, std::string_view source_id,
                                              const EntryScopeBuilder& build_scope) {
  auto lock = CORVANE_TRY(store.acquire_mutation_lock());
  const auto item_ids = CORVANE_TRY(source_item_ids(store, source_id));
  // Passes false, so a center that merely shares a name with one of the source's items stays out
  // of the scope; only centers originating from the items count.
  return claim(store, item_ids, false, build_scope, std::move(lock));
}

// Adds to the scope it is given and clears nothing, so a caller can combine several sets of
// changes. Both sides of a change are added: renaming a subagent covers the old and the new name
// key, a creation has only an after side and a deletion only a before side.
void scope_of_subagent_changes(
    MutationScope& scope, const std::vector<SubagentChange>& subagents,
    const std::vector<content_contracts::SubagentInstallationChange>& installations) {
  auto add_subagent = [&](const content_contracts::Subagent& subagent) {
    scope.subagent_ids.insert(subagent.id);
    scope.subagent_name_keys.insert(content_contracts::name_key(subagent.name));
    // Members are skills, known here by name key alone, so they go in with the skill names and not
    // with the subagent names.
    for (const auto& member : subagent.members) scope.skill_name_keys.insert(member.name_key);
  };
  for (const auto& change : subagents) {
    if (change.before) add_subagent(*change.before);
    if (change.after) add_subagent(*change.after);
  }
  auto add_installation = [&](const content_contracts::SubagentInstallation& installation) {
    scope.subagent_ids.insert(installation.subagent_id);
    scope.agent_ids.insert(installation.agent_id);
    for (const auto& file : installation.files) scope.paths.insert(file.path);
  };
  for (const auto& change : installations) {
    if (change.before) add_installation(*change.before);
    if (change.after) add_installation(*change.after);
  }
}

// Takes everything from the batch records without reading the store. A center without an origin
// item simply adds no item id.
MutationScope scope_of_entry_records(const BatchMutation& batch) {
  MutationScope scope;
  for (const auto& target : batch.targets) {
    scope.center_ids.insert(target.center.id);
    if (target.center.origin_item_id) scope.item_ids.insert(*target.center.origin_item_id);
    scope.skill_name_keys.insert(content_contracts::name_key(target.center.name));
    scope.agent_ids.insert(target.entry.agent_id);
    scope.paths.insert(target.entry.root_path);
  }
  // Directories listed as missing count as touched paths, like the entry roots, so that another
  // mutation on the same path is seen as overlapping.
  for (const auto& path : batch.missing_directories) scope.paths.insert(path);
  return scope;
}

std::expected<MutationGuard, CoordinatorError> StateStoreCoordinator::claim_candidates(
    const std::vector<std::string>& item_ids) {
  auto lock = claim_mutation_scope(store_, item_ids, build_scope_);
  if (!lock) return std::unexpected(coordinator_error_of(lock.error()));
  // The returned guard takes over the file lock, so the claim lasts as long as the caller keeps
  // the guard.
  return MutationGuard(std::move(*lock));
}

std::expected<MutationGuard, CoordinatorError> StateStoreCoordinator::claim_source(
    std::string_view source_id) {
  auto lock = claim_source_scope(store_, source_id, build_scope_);
  if (!lock) return std::unexpected(coordinator_error_of(lock.error()));
  return MutationGuard(std::move(*lock));
}

}  // namespace corvane::persistence
