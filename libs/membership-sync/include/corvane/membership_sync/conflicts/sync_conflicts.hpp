// Resolving the conflicts a synchronization ended with: the user answers each conflict with a
// choice, sees what the choices decide and which conflicts are still open, and once none is,
// what applying the resolved snapshot would change here; then applies exactly that.
//
// A preview is bound to everything it shows by its resolution token: the review token of the
// resolved snapshot's import (local revision, cloud head, previous baseline, device, mappings,
// the import's own confirmation), the merge base's digest and the resolutions. There is no token
// while a conflict is open. The apply is prepared again from the current state and goes on only
// with the same token, resolutions and mappings, on this device and account, while the local
// state and the stored baseline are still the preview's; it then publishes the resolved
// snapshot as one commit on the local state and the cloud head (so the local state stays in the
// cloud history), imports it with its new baseline, and moves the account branch.
//
// The preview writes only what observing the sync state writes (the generation, a commit of
// the local state on the account branch, the fetched cloud head). A stop after the publication
// pinned its pending synchronization is completed by the next synchronization. Blocks its
// thread; one call on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/membership_sync/backup/backup_snapshot.hpp"
#include "corvane/membership_sync/conflicts/conflict_preview.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"
#include "corvane/membership_sync/review/sync_review.hpp"
#include "corvane/membership_sync/sync/account_synchronization.hpp"
#include "corvane/membership_sync/sync/review_preparation.hpp"
#include "corvane/sync_contracts/sync_tokens.hpp"

namespace corvane::membership_sync {

using sync_contracts::SnapshotSyncReview;

struct PreparedConflictResolution {
  // The cloud head, the merge base and the local files the resolution starts from.
  SyncConflictContext state;
  ConflictResolutionPreview preview;
  std::vector<SnapshotConflictResolution> resolutions;
  SourceMappings mappings;
  // Only once every conflict is resolved: the resolved snapshot, its import prepared for this
  // device and the review record of that import.
  std::optional<SnapshotFiles> resolved_files;
  std::optional<PreparedSnapshotImport> prepared;
  std::optional<SnapshotSyncReview> record;
};

// The shared preconditions, the local projection, the conflict context (no cloud state:
// "snapshot_sync_cloud_state_required"; no merge base: "snapshot_sync_merge_base_required"),
// and the resolution preview (its resolution codes). With a conflict open that is all; else,
// while the signed-in session is held, the resolved snapshot's import is prepared (the local
// state must still be the projection's, "snapshot_baseline_stale") and its review record built
// and checked.
ReviewResult<PreparedConflictResolution> prepare_conflict_resolution(
    AccountSyncServices& services, const SnapshotSyncBinding& binding,
    const SyncCredential& identity, const std::vector<SnapshotConflictResolution>& resolutions,
    const SourceMappings& mappings, std::int64_t now);

// The resolution token; none while a conflict is open.
ReviewResult<std::optional<std::string>> resolution_token(
    const PreparedConflictResolution& prepared);

ReviewResult<SnapshotSyncConflictsPreview> build_conflict_resolution(
    const PreparedConflictResolution& prepared);

// Applies a resolution prepared with the request's resolutions and mappings. Any difference
// from the preview (an open conflict, the token, the resolutions, the mappings, the device, the
// account) is "confirmation_required"; a local state or stored baseline that moved is
// "snapshot_baseline_stale". Failures after the publication carry its cloudVersion receipt.
ReviewResult<SnapshotApplyOutcome> apply_conflict_resolution(
    AccountSyncServices& services, const PreparedConflictResolution& prepared,
    const SyncCredential& identity, const SnapshotSyncConflictRequest& request, std::int64_t now);

// The review record of importing `prepared` over the review basis: the mappings, this device,
// the reviewed local revision, the previous baseline, the cloud head and the import's token.
ReviewResult<SnapshotSyncReview> review_record_of(const SyncReviewBasis& basis,
                                                  const SyncCredential& identity,
                                                  const SourceMappings& mappings,
                                                  const PreparedSnapshotImport& prepared);

// The stored baseline of the cloud binding must be `previous` exactly (both none, or equal in
// every field); else "snapshot_baseline_stale".
ReviewResult<void> check_stored_baseline(AccountSyncServices& services,
                                         const SnapshotSyncBinding& cloud,
                                         const std::optional<SnapshotSyncBaseline>& previous);

}  // namespace corvane::membership_sync
