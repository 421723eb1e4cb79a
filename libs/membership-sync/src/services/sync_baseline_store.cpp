/*
 * Forwards baseline operations to the `baselines_` store and hands back its results unchanged, so
 * errors and empty values reach the caller as the store gave them. Nothing is checked or cached on
 * the way. The two baseline loads differ in the query they use: load_scope_baseline asks for the
 * latest baseline, load_binding_baseline for the binding's own.
 */
#include "corvane/membership_sync/services/sync_baseline_store.hpp"

namespace corvane::membership_sync {

BaselineResult<void> StateStoreSyncBaselines::save_sync_generation_port(
    const SnapshotSyncBinding& binding) {
  return baselines_.save_sync_generation(binding);
}

BaselineResult<std::vector<SnapshotSyncBinding>> StateStoreSyncBaselines::load_sync_observation(
    const SnapshotSyncBinding& binding) {
  return baselines_.list_sync_observations(binding);
}

BaselineResult<std::optional<SnapshotSyncBaseline>> StateStoreSyncBaselines::load_scope_baseline(
    const SnapshotSyncBinding& binding) {
  return baselines_.latest_sync_baseline(binding);
}

BaselineResult<std::optional<SnapshotSyncBaseline>> StateStoreSyncBaselines::load_binding_baseline(
    const SnapshotSyncBinding& binding) {
  return baselines_.load_sync_baseline(binding);
}

BaselineResult<void> StateStoreSyncBaselines::save_sync_baseline_port(
    const std::optional<SnapshotSyncBaseline>& expected, const SnapshotSyncBaseline& next) {
  return baselines_.save_sync_baseline(expected, next);
}

}  // namespace corvane::membership_sync
