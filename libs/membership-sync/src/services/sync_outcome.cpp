/*
 * Turns the outcome of a sync into the report for callers, with one report alternative for each
 * outcome alternative. Where an outcome carries a whole baseline, the report keeps just its
 * accepted part.
 */
#include "corvane/membership_sync/services/sync_outcome.hpp"

#include <type_traits>

namespace corvane::membership_sync {

SnapshotSyncReport sync_report_from_outcome(const SyncOutcome& outcome) {
  using Report = SnapshotSyncReport;
  return std::visit(
      [](const auto& o) -> Report {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, SyncOutcome::Confirmed>) {
          return {Report::Confirmed{o.baseline.accepted}};
        } else if constexpr (std::is_same_v<O, SyncOutcome::InitializationRequired>) {
          return {Report::InitializationRequired{o.local_revision, o.remote}};
        } else if constexpr (std::is_same_v<O, SyncOutcome::Conflicts>) {
          return {Report::Conflicts{o.local_revision, o.remote, o.conflicts}};
        } else if constexpr (std::is_same_v<O, SyncOutcome::ApplyRequired>) {
          return {Report::ApplyRequired{o.expected_local_digest, o.cloud_baseline.accepted}};
        } else {
          // Takes whatever alternative is left, so a new one that has a `candidate` member would
          // be reported as pending here.
          return {Report::ConfirmationPending{o.candidate}};
        }
      },
      outcome.outcome);
}

}  // namespace corvane::membership_sync
