// How the sync engine keeps baselines (the snapshot state device and account last agreed on)
// and the generations it has seen: the interface of the sync service set, and its form over the
// state store.
//
// Every operation blocks its thread and fails with a SnapshotBaselineError: "snapshot_sync_busy"
// when the database is busy, "snapshot_baseline_storage_unavailable" when it fails, and the
// refusals of the baseline rules. Implementations are shared between threads.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "corvane/persistence/sync/sync_baseline_store.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;

template <typename T>
using BaselineResult = std::expected<T, SnapshotBaselineError>;

class SyncBaselineStore {
 public:
  virtual ~SyncBaselineStore() = default;

  // Records the binding's generation for its scope (account, service origin and Git URI).
  virtual BaselineResult<void> save_sync_generation_port(const SnapshotSyncBinding& binding) = 0;
  // The generations of the scope observed since its latest baseline, newest first.
  virtual BaselineResult<std::vector<SnapshotSyncBinding>> load_sync_observation(
      const SnapshotSyncBinding& binding) = 0;
  // The newest stored baseline of the binding's scope, any generation.
  virtual BaselineResult<std::optional<SnapshotSyncBaseline>> load_scope_baseline(
      const SnapshotSyncBinding& binding) = 0;
  // The stored baseline of exactly this binding.
  virtual BaselineResult<std::optional<SnapshotSyncBaseline>> load_binding_baseline(
      const SnapshotSyncBinding& binding) = 0;
  // Stores `next` only while the scope's newest baseline equals `expected` (both none, or equal
  // in every field); else "snapshot_baseline_stale".
  virtual BaselineResult<void> save_sync_baseline_port(
      const std::optional<SnapshotSyncBaseline>& expected, const SnapshotSyncBaseline& next) = 0;
};

// The baselines in the state database's sync tables.
class StateStoreSyncBaselines final : public SyncBaselineStore {
 public:
  explicit StateStoreSyncBaselines(persistence::StateStore store)
      : store_(std::move(store)), baselines_(store_) {}
  // The baseline store points into the state store it holds.
  StateStoreSyncBaselines(const StateStoreSyncBaselines&) = delete;
  StateStoreSyncBaselines& operator=(const StateStoreSyncBaselines&) = delete;

  BaselineResult<void> save_sync_generation_port(const SnapshotSyncBinding& binding) override;
  BaselineResult<std::vector<SnapshotSyncBinding>> load_sync_observation(
      const SnapshotSyncBinding& binding) override;
  BaselineResult<std::optional<SnapshotSyncBaseline>> load_scope_baseline(
      const SnapshotSyncBinding& binding) override;
  BaselineResult<std::optional<SnapshotSyncBaseline>> load_binding_baseline(
      const SnapshotSyncBinding& binding) override;
  BaselineResult<void> save_sync_baseline_port(const std::optional<SnapshotSyncBaseline>& expected,
                                               const SnapshotSyncBaseline& next) override;

 private:
  persistence::StateStore store_;
  persistence::SyncBaselineStore baselines_;
};

}  // namespace corvane::membership_sync
