// The tokens that tie a preview of an account-sync step to its apply: a fingerprint of exactly
// the facts the user saw, recomputed from the current state when the step is applied.
//
//   review           SHA-256("snapshot-sync-review-v1", NUL, review object)
//   resolution       SHA-256("snapshot-sync-resolution-v1", NUL, [review token, digest,
//                    resolutions])
//   history restore  SHA-256("snapshot-history-restore-v1", NUL, [review token, revision,
//                    snapshot digest, acceptance time])
//
// The JSON is compact, members in the order of the records, source mappings in byte order of
// their keys. Every check runs before anything is hashed and fails with Invalid
// ("snapshot_baseline_invalid"). Pure and deterministic; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/sync_contracts/conflicts.hpp"
#include "corvane/sync_contracts/git_revision.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::sync_contracts {

// The planned import of a cloud snapshot into this device.
struct SnapshotSyncReview {
  // Source key to the local path the user chose for it.
  std::map<std::string, std::filesystem::path> source_mappings;
  std::string device_id;
  GitRevision local_revision;
  std::optional<SnapshotSyncBaseline> previous;
  SnapshotSyncBaseline remote;
  std::string import_confirmation;
};

BaselineCheck<std::string> snapshot_sync_review_digest(const SnapshotSyncReview& review);

// `snapshot_digest`: the digest of the merge base of the three-way merge whose conflicts are
// resolved (the local and cloud sides are bound by the review token already); the resolutions
// in the caller's order.
BaselineCheck<std::string> snapshot_sync_resolution_digest(
    const SnapshotSyncReview& review, std::string_view snapshot_digest,
    const std::vector<SnapshotConflictResolution>& resolutions);

BaselineCheck<std::string> snapshot_history_restore_digest(const SnapshotSyncReview& review,
                                                           const SnapshotHistoryLookup& lookup);

}  // namespace corvane::sync_contracts
