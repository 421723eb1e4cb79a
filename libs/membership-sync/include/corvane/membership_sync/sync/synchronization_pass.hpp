// The ordinary synchronization pass over three states: the local snapshot the caller captured,
// the baseline the device last agreed on with the account, and the cloud head the service
// accepted. It commits the local snapshot on the account branch, observes the cloud, checks the
// cloud content by its digest, and then confirms equal states, publishes into an empty cloud,
// or merges three ways against the base and publishes the merge.
//
// Nothing is retried or rolled back: every write (commits, the account branch, the pending
// record, the baseline) is idempotent or a compare-and-swap, so a failed pass is simply run
// again. Blocks its thread; one call on one thread.
#pragma once

#include <cstdint>

#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/membership_sync/services/sync_outcome.hpp"

namespace corvane::membership_sync {

// Runs only when no reviewed operation is left to resume. A reviewed pending record in the
// repository is "snapshot_sync_review_required" before the cloud head is looked at. An empty
// cloud gets the local revision. Equal decoded snapshots store the cloud head as the baseline
// (Confirmed); otherwise no merge base gives InitializationRequired, a merge with conflicts
// Conflicts, a clean merge equal to the cloud ApplyRequired, and any other clean merge is
// published. When the device has no baseline but earlier generations are registered, or only a
// baseline of an earlier generation, the merge base is looked for before the equality test.
SyncResult<SyncOutcome> run_synchronization(SnapshotSyncServices& services,
                                            const SnapshotSyncBinding& binding,
                                            const SyncCredential& credential,
                                            const SnapshotFiles& local_files, std::int64_t now);

}  // namespace corvane::membership_sync
