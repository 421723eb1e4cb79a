// The mutation coordinator: keeps new work away from the leftovers of unfinished journal
// entries without making the user recover first. A claim takes mutation.lock, works out what
// the change will touch (candidate items, their centers, the entries of those centers) and
// compares it with the scope of every unfinished entry; when nothing overlaps the caller keeps
// the lock for its change, otherwise the claim is refused as incomplete mutations and the user
// runs the recovery.
//
// The coordinator only reads: it never changes the journal, the database or a managed file.
// Lock order: mutation.lock first; the connection lock is taken per read inside it.
//
// Thread-safety: any thread. Two claims of one process exclude each other as two processes do.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/base/message_result.hpp"
#include "corvane/content_contracts/subagent_contracts.hpp"
#include "corvane/persistence/db/state_database.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/discovery/discovery_rows.hpp"
#include "corvane/persistence/journal/mutation_scope.hpp"
#include "corvane/persistence/records/batch_mutation.hpp"
#include "corvane/persistence/records/subagent_installation.hpp"

namespace corvane::persistence {

// A store error as a claim's caller receives it: "unsupported_state", "busy" (the one to retry),
// "state_failed" or "state_incomplete", with the error's display text.
struct CoordinatorError {
  std::string code;
  std::string message;
  bool retry = false;
  friend bool operator==(const CoordinatorError&, const CoordinatorError&) = default;
};
CoordinatorError coordinator_error_of(const StateStoreError& error);

// Holds mutation.lock for a claimed change; dropping it releases the lock.
class MutationGuard {
 public:
  explicit MutationGuard(FileLockGuard lock) : lock_(std::move(lock)) {}

 private:
  FileLockGuard lock_;
};

// The scope of candidate items: each id, and for the items that exist their centers (those
// they originate, and with `same_name_centers` those of the same name key) with the agents and
// paths of those centers' managed entries. One connection lock for the whole walk.
StoreResult<MutationScope> scope_of_candidate_items(const StateStore& store,
                                                    const std::vector<std::string>& item_ids,
                                                    bool same_name_centers);

// check_pending_mutation_overlap as a store error: an overlap is IncompleteMutations(1), any
// other failure Unreadable with its text. The caller holds mutation.lock.
StoreResult<void> check_store_scope(const StateStore& store, const MutationScope& scope,
                                    const EntryScopeBuilder& build_scope);

// Takes mutation.lock and keeps it when nothing unfinished overlaps the candidates (same-name
// centers included); every failure releases it.
StoreResult<FileLockGuard> claim_mutation_scope(const StateStore& store,
                                                const std::vector<std::string>& item_ids,
                                                const EntryScopeBuilder& build_scope);

// The same for every item of a source, present or not, without same-name matching.
StoreResult<FileLockGuard> claim_source_scope(const StateStore& store, std::string_view source_id,
                                              const EntryScopeBuilder& build_scope);

// Adds the subagents before and after each change, their name keys and the skills they list,
// and the installations' subagents, agents and native configuration files.
void scope_of_subagent_changes(
    MutationScope& scope, const std::vector<SubagentChange>& subagents,
    const std::vector<content_contracts::SubagentInstallationChange>& installations);

// The scope of an application batch: per target its center (id, origin item, name key) and its
// agent and skill root, then the folders the batch creates. Touches neither the database nor
// the disk.
MutationScope scope_of_entry_records(const BatchMutation& batch);

class CoordinatorPort {
 public:
  virtual ~CoordinatorPort() = default;
  virtual std::expected<MutationGuard, CoordinatorError> claim_candidates(
      const std::vector<std::string>& item_ids) = 0;
  virtual std::expected<MutationGuard, CoordinatorError> claim_source(
      std::string_view source_id) = 0;
};

// The store's coordinator; `build_scope` builds the scopes of the journal's entry kinds.
class StateStoreCoordinator final : public CoordinatorPort {
 public:
  StateStoreCoordinator(StateStore store, EntryScopeBuilder build_scope)
      : store_(std::move(store)), build_scope_(std::move(build_scope)) {}
  std::expected<MutationGuard, CoordinatorError> claim_candidates(
      const std::vector<std::string>& item_ids) override;
  std::expected<MutationGuard, CoordinatorError> claim_source(std::string_view source_id) override;

 private:
  StateStore store_;
  EntryScopeBuilder build_scope_;
};

class SourceRemovalPort {
 public:
  virtual ~SourceRemovalPort() = default;
  virtual base::MessageResult<void> remove_source(std::string_view source_id,
                                                  const SourceRemovalPlan& plan) = 0;
};

class StateStoreSourceRemoval final : public SourceRemovalPort {
 public:
  explicit StateStoreSourceRemoval(StateStore store) : store_(std::move(store)) {}
  base::MessageResult<void> remove_source(std::string_view source_id,
                                          const SourceRemovalPlan& plan) override {
    return remove_source_rows(store_, source_id, plan);
  }

 private:
  StateStore store_;
};

// The commit of a content check, begun while nothing unfinished touches the checked candidate:
// it holds mutation.lock until it is dropped, recorded or not, and runs the recording on its own
// copy of the store.
class SourceCheckCommit {
 public:
  SourceCheckCommit(StateStore store, FileLockGuard lock)
      : store_(std::move(store)), lock_(std::move(lock)) {}

  // Runs the recording transaction (store -> result) while the lock is held.
  template <typename Record>
  auto record(Record&& record) const {
    return std::forward<Record>(record)(store_);
  }

 private:
  StateStore store_;
  FileLockGuard lock_;
};

// Claims the candidate, then checks on the locked connection that the check terminal still
// matches the running check (`check_context`, which also loads what the caller needs). Store
// errors go through `convert`; the context check's own errors pass unchanged; every failure
// releases the lock.
template <typename Error>
std::expected<SourceCheckCommit, Error> begin_source_check_commit(
    const StateStore& store, std::string_view candidate_item_id,
    const EntryScopeBuilder& build_scope,
    const std::function<Error(const StateStoreError&)>& convert,
    const std::function<std::expected<void, Error>(Connection&)>& check_context) {
  auto lock = claim_mutation_scope(store, {std::string(candidate_item_id)}, build_scope);
  if (!lock) return std::unexpected(convert(lock.error()));
  {
    auto guard = store.lock_connection();
    if (!guard) return std::unexpected(convert(guard.error()));
    auto checked = check_context(guard->connection());
    if (!checked) return std::unexpected(std::move(checked).error());
  }
  return SourceCheckCommit(store, std::move(*lock));
}

}  // namespace corvane::persistence
