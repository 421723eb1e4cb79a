// What the sync engine works out from a snapshot tree's files (its content digest, its
// projection digest, whether it decodes), asked of the store first: a tree id names its files
// exactly, so a store that has seen the tree answers for every commit of it, and a pass that
// meets the same tree again (the cloud head it pushed, the baseline it stored, a merge that
// kept one side) reads and decodes nothing twice. Answers equal what the computation gives.
//
// `files` must be the files of `revision` in `store`, as read or written through it. Blocks
// nothing but its own computation; safe wherever the store is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/membership_sync/merge/snapshot_merge.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::membership_sync {

// `snapshot_digest` of the files.
std::string tree_content_digest(const host_services::SnapshotGitStore& store,
                                std::string_view revision,
                                const snapshot_format::SnapshotFiles& files);

// `decode_snapshot_map` of the files.
snapshot_format::FormatResult<std::string> tree_projection_digest(
    const host_services::SnapshotGitStore& store, std::string_view revision,
    const snapshot_format::SnapshotFiles& files);

// The verdict of `decode_snapshot` on the files.
snapshot_format::FormatResult<void> check_tree_decodes(const host_services::SnapshotGitStore& store,
                                                       std::string_view revision,
                                                       const snapshot_format::SnapshotFiles& files);

// The verdict of `decode_snapshot` on the plan's files, which no revision holds yet (the local
// files before their commit). Unless the store knows their tree to decode, the one decoding also
// gives the store the tree's projection digest, its reference verdict and, when the files are
// their own canonical encoding, its content digest (then the projection digest), so the commit's
// check, the comparison with the cloud, the merge and the confirmation decode and digest nothing
// again. Files in their canonical form (as encoding writes them) are digested once and not
// copied.
snapshot_format::FormatResult<void> check_local_tree(const host_services::SnapshotGitStore& store,
                                                     const host_services::SnapshotTreePlan& plan);

// The tree id of `revision` as the store knows it, else computed from the files (none when
// they form no tree).
std::optional<std::string> tree_of(const host_services::SnapshotGitStore& store,
                                   std::string_view revision,
                                   const snapshot_format::SnapshotFiles& files);

// `files` as a side of the merge by tree ids, with what the store knows of `revision`: its tree
// and the ids of its directories, whether the files decode (their projection digest is known)
// and whether the reference check found nothing in them.
SnapshotMergeSide merge_side_of(const host_services::SnapshotGitStore& store,
                                std::string_view revision,
                                const snapshot_format::SnapshotFiles& files);

}  // namespace corvane::membership_sync
