// The checks that turn the raw sync state (stored baseline, pending synchronization record,
// account branch, cloud head) into trusted facts. Each check reads again what it needs from the
// repository and verifies content by its digest instead of trusting stored texts: the content
// digest (`snapshot_digest` of the files as they are) and the projection digest (of the files
// decoded, validated and written again in canonical form).
//
// Only `commit_local_snapshot` (a commit and the account branch) and `settle_pending_sync`
// (the account branch and the pending record) change state, both by compare-and-swap against
// what they read just before, so a concurrent change fails them instead of being overwritten.
// Blocks its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/membership_sync/observation/sync_observation.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"

namespace corvane::membership_sync {

using host_services::SnapshotGitResult;
using sync_contracts::SnapshotSyncRecoveryBasis;

// The cloud head as a baseline of the current binding, with its files.
struct VerifiedCloudHead {
  SnapshotSyncBaseline baseline;
  SnapshotFiles files;
};

// The account-branch revision that holds exactly `files`: the head when it already does,
// otherwise a new commit "Save local account snapshot" on the head (or without parent).
SnapshotGitResult<std::string> commit_local_snapshot(SnapshotGitStore& store,
                                                     const SnapshotFiles& files, std::int64_t time);
// The same with the files' tree ids worked out already: they are hashed once for the comparison
// with the head's tree and the commit.
SnapshotGitResult<std::string> commit_local_snapshot(SnapshotGitStore& store,
                                                     const host_services::SnapshotTreePlan& plan,
                                                     std::int64_t time);

// The stored baseline of exactly `binding`, whose accepted snapshot the repository still holds
// with both its digests ("snapshot_baseline_stale" when none is stored,
// "snapshot_sync_baseline_content_mismatch" when the content differs).
SyncResult<SnapshotSyncBaseline> load_verified_baseline(SnapshotSyncServices& services,
                                                        const SnapshotSyncBinding& binding);

// Clears the pending synchronization once a newer baseline settled it: nothing to do without a
// record; "snapshot_baseline_stale" while the record's previous baseline is still the stored
// one. A reviewed record first brings the account branch to the stored accepted revision.
SyncResult<void> settle_pending_sync(SnapshotSyncServices& services,
                                     const SnapshotSyncBinding& binding);

// The revision pair of the pending synchronization that the cloud already contains: the
// candidate's, else the fallback's; none without a record, without a cloud revision or when
// the cloud holds neither. An outdated record is settled on the way.
SyncResult<std::optional<SnapshotSyncRecoveryBasis>> pending_sync_basis(
    SnapshotSyncServices& services, const SyncContext& context,
    const std::optional<std::string>& cloud_revision);

// The cloud head as a baseline with its files, after checking that the Git remote names the
// same head and the files have its digest; none for an empty cloud. A cloud that lost its state
// in the current generation, or a Git head other than the service's, is
// "snapshot_git_remote_changed"; other content is "snapshot_sync_remote_content_mismatch".
SyncResult<std::optional<VerifiedCloudHead>> verify_cloud_head(
    SnapshotGitStore& store, const SyncContext& context, const std::optional<std::string>& git_head,
    const std::optional<SnapshotAcceptance>& cloud_head);

// The cloud head checked as verify_cloud_head checks it, with its files only when the checks
// read them: a store that knows both digests of the head's tree answers them without reading
// the files, which the caller reads when a later step needs them.
struct CheckedCloudHead {
  SnapshotSyncBaseline baseline;
  std::optional<SnapshotFiles> files;
};
SyncResult<std::optional<CheckedCloudHead>> check_cloud_head(
    SnapshotGitStore& store, const SyncContext& context, const std::optional<std::string>& git_head,
    const std::optional<SnapshotAcceptance>& cloud_head);

// The merge base merge_base_tree finds, as the revision of the store that holds it when there is
// one, and its files unless the store answered the checks on the stored baseline's accepted
// revision without reading them; the caller reads them when it needs them.
struct MergeBaseSide {
  std::optional<std::string> revision;
  std::optional<SnapshotFiles> files;
};
SyncResult<std::optional<MergeBaseSide>> merge_base_side(SnapshotSyncServices& services,
                                                         const SyncContext& context,
                                                         const std::string& cloud_revision);

// The files of the three-way merge base: the local files of the pending synchronization the
// cloud contains, else the verified accepted snapshot of the binding's baseline, else what the
// earlier generations keep, else the common ancestor of the local and cloud revisions.
SyncResult<std::optional<SnapshotFiles>> merge_base_tree(SnapshotSyncServices& services,
                                                         const SyncContext& context,
                                                         const std::string& cloud_revision);

// Whether two decoded snapshots are equal in every part.
bool snapshot_model_eq(const snapshot_format::PortableSnapshot& a,
                       const snapshot_format::PortableSnapshot& b);

// The files of the baseline's accepted revision, when they still have both the baseline's
// digests ("snapshot_sync_baseline_content_mismatch" otherwise).
SyncResult<SnapshotFiles> read_baseline_files(SnapshotGitStore& store,
                                              const SnapshotSyncBaseline& baseline);

}  // namespace corvane::membership_sync
