#include "corvane/membership_sync/sync/synchronization_pass.hpp"

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"

namespace corvane::membership_sync {

SyncResult<SyncOutcome> run_synchronization(SnapshotSyncServices& services,
                                            const SnapshotSyncBinding& binding,
                                            const SyncCredential& credential,
                                            const SnapshotFiles& local_files, std::int64_t now) {
  const SyncContext context =
      CORVANE_TRY(prepare_sync_context(services, binding, credential, local_files, now));
  SnapshotGitStore& store = *services.git_store;
  if (auto pending = CORVANE_TRY(store.read_pending_sync()); pending && pending->reviewed) {
    return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::ReviewRequired));
  }

  std::optional<VerifiedCloudHead> cloud =
      CORVANE_TRY(verify_cloud_head(store, context, context.git_head, context.cloud_head));
  if (!cloud) {
    return publish_candidate(services, context, context.local_revision, local_files, std::nullopt);
  }
  const SnapshotAcceptance remote = cloud->baseline.accepted;

  // Settles a record that an earlier pass left behind, or refuses another binding's or device's.
  CORVANE_TRY(pending_sync_basis(services, context, remote.revision));

  const bool base_first =
      (!context.baseline && !services.stores.empty()) ||
      (context.baseline && context.baseline->binding.generation < binding.generation);
  if (base_first && !CORVANE_TRY(merge_base_tree(services, context, remote.revision))) {
    return SyncOutcome{SyncOutcome::InitializationRequired{context.local_revision, remote}};
  }

  const snapshot_format::PortableSnapshot cloud_snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot(cloud->files));
  const snapshot_format::PortableSnapshot local_snapshot =
      CORVANE_TRY(snapshot_format::decode_snapshot(local_files));
  if (snapshot_model_eq(cloud_snapshot, local_snapshot)) {
    CORVANE_TRY(
        services.baseline_store->save_sync_baseline_port(context.baseline, cloud->baseline));
    CORVANE_TRY(settle_pending_sync(services, binding));
    return SyncOutcome{SyncOutcome::Confirmed{std::move(cloud->baseline)}};
  }

  const std::optional<SnapshotFiles> base =
      CORVANE_TRY(merge_base_tree(services, context, remote.revision));
  if (!base) {
    return SyncOutcome{SyncOutcome::InitializationRequired{context.local_revision, remote}};
  }
  SnapshotMergeOutcome merged =
      CORVANE_TRY(merge_snapshots(*base, local_files, cloud->files, *services.text_merger));
  if (auto* conflicts = std::get_if<SnapshotMergeOutcome::Conflicts>(&merged.outcome)) {
    return SyncOutcome{
        SyncOutcome::Conflicts{context.local_revision, remote, std::move(conflicts->conflicts)}};
  }
  const SnapshotFiles& merged_files = std::get<SnapshotMergeOutcome::Merged>(merged.outcome).files;
  return publish_merge(services, context, cloud->baseline, merged_files, cloud->files);
}

}  // namespace corvane::membership_sync
