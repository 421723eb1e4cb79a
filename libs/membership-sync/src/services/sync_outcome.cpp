#include "corvane/membership_sync/services/sync_outcome.hpp"

namespace corvane::membership_sync {
namespace {

template <class... F>
struct Cases : F... {
  using F::operator()...;
};
template <class... F>
Cases(F...) -> Cases<F...>;

}  // namespace

SnapshotSyncReport sync_report_from_outcome(const SyncOutcome& outcome) {
  using Report = SnapshotSyncReport;
  return std::visit(Cases{
                        [](const SyncOutcome::Confirmed& o) {
                          return Report{Report::Confirmed{o.baseline.accepted}};
                        },
                        [](const SyncOutcome::InitializationRequired& o) {
                          return Report{Report::InitializationRequired{o.local_revision, o.remote}};
                        },
                        [](const SyncOutcome::Conflicts& o) {
                          return Report{Report::Conflicts{o.local_revision, o.remote, o.conflicts}};
                        },
                        [](const SyncOutcome::ApplyRequired& o) {
                          return Report{Report::ApplyRequired{o.expected_local_digest,
                                                              o.cloud_baseline.accepted}};
                        },
                        [](const SyncOutcome::ConfirmationPending& o) {
                          return Report{Report::ConfirmationPending{o.candidate}};
                        },
                    },
                    outcome.outcome);
}

}  // namespace corvane::membership_sync
