/*
 * Keeps one activity record per sync owner, holding the latest report or problem, a failure streak
 * and the last attempt and success times. Recording an outcome loads the stored record, derives
 * its successor and writes it back together with the value it was derived from, so a concurrent
 * writer shows up as Stale. The overloads taking a SyncActivityStore wrap it in StoredSyncActivity
 * and forward, which keeps the logic itself on the SyncActivityRecords interface.
 */
#include "corvane/membership_sync/status/sync_status.hpp"

#include <limits>

#include "corvane/base/try.hpp"

namespace corvane::membership_sync {
namespace {

// Starts from the stored record when there is one, so fields this outcome does not touch, such as
// last_success_at after a failure, carry over.
SnapshotSyncActivity next_activity(const std::optional<SnapshotSyncActivity>& current,
                                   const SnapshotSyncOwner& owner,
                                   const SyncAttemptOutcome& outcome, std::uint64_t now) {
  SnapshotSyncActivity next;
  if (current) {
    next = *current;
  } else {
    next.owner = owner;
  }
  next.last_attempt_at = now;
  if (const auto* report = std::get_if<SnapshotSyncReport>(&outcome)) {
    next.report = *report;
    next.problem.reset();
    next.consecutive_failures = 0;
    // A report in another state still clears the problem and the streak but leaves last_success_at
    // alone: the attempt worked, yet nothing was confirmed.
    if (std::holds_alternative<SnapshotSyncReport::Confirmed>(report->state)) {
      next.last_success_at = now;
    }
  } else {
    next.report.reset();
    next.problem = std::get<SnapshotSyncProblem>(outcome);
    // The streak stays at the maximum instead of wrapping to 0, which would read as no failures.
    if (next.consecutive_failures != std::numeric_limits<std::uint32_t>::max()) {
      ++next.consecutive_failures;
    }
  }
  return next;
}

}  // namespace

std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError>
StoredSyncActivity::load_activity(const SnapshotSyncOwner& owner) const {
  return store_.load_activity(owner);
}

std::expected<void, SnapshotBaselineError> StoredSyncActivity::record_activity(
    const std::optional<SnapshotSyncActivity>& expected, const SnapshotSyncActivity& next) const {
  return store_.record_activity(expected, next);
}

std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError>
read_sync_activity_for_owner(const SyncActivityRecords& records, const SnapshotSyncOwner& owner) {
  CORVANE_TRY(owner.validate());
  return records.load_activity(owner);
}

std::expected<void, SnapshotBaselineError> record_sync_outcome(const SyncActivityRecords& records,
                                                               const SnapshotSyncOwner& owner,
                                                               const SyncAttemptOutcome& outcome,
                                                               std::uint64_t now) {
  CORVANE_TRY(owner.validate());
  for (int attempt = 0; attempt < k_record_attempts; ++attempt) {
    const std::optional<SnapshotSyncActivity> current = CORVANE_TRY(records.load_activity(owner));
    // The successor is rebuilt from a fresh read on each round, because a Stale write means the
    // record it was derived from has been replaced. Success and other errors end the loop at once.
    auto written = records.record_activity(current, next_activity(current, owner, outcome, now));
    if (written || written.error() != SnapshotBaselineError::Stale) return written;
  }
  return std::unexpected(SnapshotBaselineError::SyncBusy);
}

std::expected<void, SnapshotBaselineError> record_background_sync_outcome(
    const SyncActivityRecords& records, const SnapshotSyncOwner& owner,
    const SnapshotSyncReport& report) {
  CORVANE_TRY(owner.validate());
  const std::optional<SnapshotSyncActivity> stored = CORVANE_TRY(records.load_activity(owner));
  // A later attempt has already replaced the report that could not be presented.
  if (!stored || !stored->report || *stored->report != report) return {};
  // The report, the attempt time and the streak are kept and a problem is added beside them,
  // unlike in next_activity, where report and problem exclude each other. There is a single write,
  // so Stale goes back to the caller.
  SnapshotSyncActivity next = *stored;
  next.problem = SnapshotSyncProblem{std::string(k_presentation_unavailable_code), false};
  return records.record_activity(stored, next);
}

std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError>
read_sync_activity_for_owner(const SyncActivityStore& store, const SnapshotSyncOwner& owner) {
  return read_sync_activity_for_owner(StoredSyncActivity(store), owner);
}

std::expected<void, SnapshotBaselineError> record_sync_outcome(const SyncActivityStore& store,
                                                               const SnapshotSyncOwner& owner,
                                                               const SyncAttemptOutcome& outcome,
                                                               std::uint64_t now) {
  return record_sync_outcome(StoredSyncActivity(store), owner, outcome, now);
}

std::expected<void, SnapshotBaselineError> record_background_sync_outcome(
    const SyncActivityStore& store, const SnapshotSyncOwner& owner,
    const SnapshotSyncReport& report) {
  return record_background_sync_outcome(StoredSyncActivity(store), owner, report);
}

}  // namespace corvane::membership_sync
