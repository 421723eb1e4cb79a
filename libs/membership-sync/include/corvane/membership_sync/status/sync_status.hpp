// The sync status of one owner (an account on one device against one service): reading its
// activity record, and recording the outcome of each synchronization attempt into it.
//
// Every update is computed from the record as loaded and written only if that record is still
// the stored one; an attempt's recording retries a concurrent change twice and then reports
// "snapshot_sync_busy". The background mark (a confirmed report whose settings could not be
// applied to the desktop) is written once and never retried. An owner that fails its checks is
// refused before the store is touched. Nothing here holds a lock or keeps state; the store
// orders the writers of an owner across threads and processes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/host_services/account/sync_activity_store.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::membership_sync {

using host_services::SnapshotSyncActivity;
using host_services::SnapshotSyncProblem;
using host_services::SnapshotSyncReport;
using host_services::SyncActivityStore;
using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncOwner;

// The problem a confirmed report is marked with when its settings could not be applied.
inline constexpr std::string_view k_presentation_unavailable_code =
    "snapshot_sync_presentation_unavailable";

// How often a recording is computed and written before a concurrent change counts as busy.
inline constexpr int k_record_attempts = 3;

// What one synchronization attempt ended with: the report it returned, or the problem it failed
// with (already turned into its service code and retry flag).
using SyncAttemptOutcome = std::variant<SnapshotSyncReport, SnapshotSyncProblem>;

// The two operations of the activity store that the status uses. The runtime's store is the
// one implementation; the overloads below taking a `SyncActivityStore` go through it.
class SyncActivityRecords {
 public:
  virtual ~SyncActivityRecords() = default;

  virtual std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> load_activity(
      const SnapshotSyncOwner& owner) const = 0;

  // Replaces the owner's record with `next` only when the stored one equals `expected`;
  // otherwise "snapshot_baseline_stale".
  virtual std::expected<void, SnapshotBaselineError> record_activity(
      const std::optional<SnapshotSyncActivity>& expected,
      const SnapshotSyncActivity& next) const = 0;
};

class StoredSyncActivity final : public SyncActivityRecords {
 public:
  explicit StoredSyncActivity(const SyncActivityStore& store) : store_(store) {}

  std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> load_activity(
      const SnapshotSyncOwner& owner) const override;
  std::expected<void, SnapshotBaselineError> record_activity(
      const std::optional<SnapshotSyncActivity>& expected,
      const SnapshotSyncActivity& next) const override;

 private:
  const SyncActivityStore& store_;
};

// The owner's record, or none before its first recorded attempt.
std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError>
read_sync_activity_for_owner(const SyncActivityRecords& records, const SnapshotSyncOwner& owner);
std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError>
read_sync_activity_for_owner(const SyncActivityStore& store, const SnapshotSyncOwner& owner);

// Records an attempt that ended at `now` (Unix seconds, read by the caller after the attempt):
// the attempt time, the report or the problem, the failures in a row (saturating) and, for a
// confirmed report, the time of the last success.
std::expected<void, SnapshotBaselineError> record_sync_outcome(const SyncActivityRecords& records,
                                                               const SnapshotSyncOwner& owner,
                                                               const SyncAttemptOutcome& outcome,
                                                               std::uint64_t now);
std::expected<void, SnapshotBaselineError> record_sync_outcome(const SyncActivityStore& store,
                                                               const SnapshotSyncOwner& owner,
                                                               const SyncAttemptOutcome& outcome,
                                                               std::uint64_t now);

// Marks the stored record with the presentation problem when it still holds exactly `report`;
// succeeds without a change when there is no record, no report, or another report.
std::expected<void, SnapshotBaselineError> record_background_sync_outcome(
    const SyncActivityRecords& records, const SnapshotSyncOwner& owner,
    const SnapshotSyncReport& report);
std::expected<void, SnapshotBaselineError> record_background_sync_outcome(
    const SyncActivityStore& store, const SnapshotSyncOwner& owner,
    const SnapshotSyncReport& report);

}  // namespace corvane::membership_sync
