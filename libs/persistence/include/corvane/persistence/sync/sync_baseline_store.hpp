// Per account binding: the generations this device has seen and the baseline (the snapshot
// state device and account last agreed on), in the three sync tables. Generations never go
// backwards for a scope; a baseline is read back only for the exact binding it was saved under
// and replaced only by a caller that names the current latest one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvane/persistence/db/connection.hpp"
#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/records/sync_records.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::persistence {

using sync_contracts::SnapshotBaselineError;

template <typename T>
using BaselineResult = std::expected<T, SnapshotBaselineError>;

// Stored documents longer than this are never read back, so none is ever written.
inline constexpr std::size_t sync_document_read_limit = 16384;

// The sync contract's own checks: an account id of 64 lowercase hexadecimal digits, a non-zero
// generation, an https service origin and the account's repository address; for a baseline
// also both digests and a Git revision as the accepted revision.
BaselineResult<void> validate_binding(const SnapshotSyncBinding& binding);
BaselineResult<void> validate_baseline(const SnapshotSyncBaseline& baseline);
bool same_target(const SnapshotSyncBinding& a, const SnapshotSyncBinding& b);

// SHA-256 of the stored binding document, trailing line feed included, in lowercase hex.
BaselineResult<std::string> binding_sha256_hex(const SnapshotSyncBinding& binding);
// The binding hash of the binding at generation 1: shared by every generation of a target.
BaselineResult<std::string> sync_scope_sha256(const SnapshotSyncBinding& binding);

// Routines on a connection whose lock the caller holds.
BaselineResult<void> load_sync_generation_binding(Connection& connection,
                                                  const SnapshotSyncBinding& binding);
BaselineResult<void> save_sync_generation_rows(Connection& connection,
                                               const SnapshotSyncBinding& binding);
BaselineResult<std::optional<SnapshotSyncBaseline>> load_sync_baseline_state(
    Connection& connection, const SnapshotSyncBinding& binding);
BaselineResult<std::optional<SnapshotSyncBaseline>> load_latest_sync_baseline(
    Connection& connection, const SnapshotSyncBinding& binding);
BaselineResult<std::vector<SnapshotSyncBinding>> list_sync_observation_rows(
    Connection& connection, const SnapshotSyncBinding& binding);
// The compare-and-set body, inside the caller's transaction.
BaselineResult<void> save_sync_baseline(Connection& connection,
                                        const std::optional<SnapshotSyncBaseline>& expected,
                                        const SnapshotSyncBaseline& next);

class SyncBaselineStore {
 public:
  explicit SyncBaselineStore(const StateStore& store) : store_(&store) {}

  BaselineResult<void> save_sync_generation(const SnapshotSyncBinding& binding) const;
  BaselineResult<std::vector<SnapshotSyncBinding>> list_sync_observations(
      const SnapshotSyncBinding& binding) const;
  BaselineResult<std::optional<SnapshotSyncBaseline>> latest_sync_baseline(
      const SnapshotSyncBinding& binding) const;
  BaselineResult<std::optional<SnapshotSyncBaseline>> load_sync_baseline(
      const SnapshotSyncBinding& binding) const;
  BaselineResult<void> save_sync_baseline(const std::optional<SnapshotSyncBaseline>& expected,
                                          const SnapshotSyncBaseline& next) const;

 private:
  const StateStore* store_;
};

}  // namespace corvane::persistence
