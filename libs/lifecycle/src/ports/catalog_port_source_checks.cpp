// The source check commit port of the catalog. Kept apart from catalog_port.cpp because the
// coordinator's header cannot share a translation unit with the subagent records.
#include "corvane/lifecycle/ports/catalog_port.hpp"
#include "corvane/lifecycle/recovery/managed_state_composition.hpp"
#include "corvane/lifecycle/source_checks/source_check_commit.hpp"
#include "corvane/persistence/journal/mutation_coordinator.hpp"

namespace corvane::lifecycle {
namespace {

// The open commit and the facts the check started from; dropping it releases mutation.lock.
class LockedSourceCheckCommit final : public SourceCheckCommitHandle {
 public:
  LockedSourceCheckCommit(persistence::SourceCheckCommit commit, SourceCheckFacts facts)
      : commit_(std::move(commit)), facts_(std::move(facts)) {}

  ManagedStateResult<void> commit(const std::optional<persistence::ContentSourceSnapshot>& snapshot,
                                  const persistence::SourceOperationRecord& record) override {
    return commit_.record([&](const persistence::StateStore& locked) {
      return record_source_check(locked, facts_, record, snapshot);
    });
  }

 private:
  persistence::SourceCheckCommit commit_;
  SourceCheckFacts facts_;
};

}  // namespace

ManagedStateResult<std::unique_ptr<SourceCheckCommitHandle>>
StateStoreSourceCheckCommitPort::begin_source_check_commit(const SourceCheckFacts& facts) const {
  auto commit = persistence::begin_source_check_commit<ManagedStateError>(
      store_, facts.origin_item_id, recovery::default_entry_scope_builder(),
      [](const persistence::StateStoreError& error) {
        return store_error_to_managed_state_error(error);
      },
      [&](persistence::Connection& connection) {
        return verify_source_check_facts(connection, facts);
      });
  if (!commit) return std::unexpected(commit.error());
  return std::unique_ptr<SourceCheckCommitHandle>(
      std::make_unique<LockedSourceCheckCommit>(std::move(*commit), facts));
}

ManagedStateResult<bool> StateStoreSourceCheckCommitPort::end_running_check(
    const persistence::SourceOperationRecord& record) const {
  return end_running_source_check(store_, record.id, record.state, record.message.value_or(""));
}

void StateStoreSourceCheckCommitPort::wait_for_running_change() const {
  // Taken and let go at once: only the wait matters. Busy after the wait is no answer to
  // give, the caller reads the source again either way.
  (void)store_.acquire_mutation_lock();
}

}  // namespace corvane::lifecycle
