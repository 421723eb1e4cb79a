// The building blocks of the store operations on a snapshot repository: reference resolution,
// the size limits of a snapshot to be written, and writing a snapshot's objects.
//
// A snapshot's blobs go into the repository in one `fast-import` stream and its trees in one
// `mktree --batch`, the object ids computed here first and compared with Git's answer, so a
// commit of 100,000 files costs a few processes rather than one per file and directory. A commit
// of the handle writes only the blobs and trees that the handle does not know present already,
// so committing one changed file writes that blob and the trees on its path.
// Every call blocks its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/host_services/snapshot_git/git_invocation.hpp"
#include "corvane/host_services/snapshot_git/limits.hpp"
#include "corvane/host_services/snapshot_git/snapshot_files.hpp"
#include "corvane/host_services/snapshot_git/snapshot_format_checks.hpp"
#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"

namespace corvane::host_services {

class LocalSnapshotRepository;

// The revision a reference names, or none when it does not exist. A symbolic reference, or an
// answer of `show-ref` other than found or missing, is RepositoryInvalid.
SnapshotGitResult<std::optional<std::string>> resolve_reference(
    const LocalSnapshotRepository& repository, std::string_view reference);

// Safe paths of at most 128 segments; at most 100,000 files and directories together and
// 268,435,456 content bytes.
SnapshotGitResult<void> check_snapshot_tree_limits(const SnapshotFileMap& files,
                                                   const SnapshotFormatChecks& checks,
                                                   const SnapshotTreeLimits& limits = {});

// The id Git gives the root tree of `files`, computed here without a process; none when a file
// and a directory share a name (no tree holds both).
std::optional<std::string> snapshot_tree_id(const SnapshotFileMap& files);

// The ids Git gives every directory of the tree of `files` (the root's among them), computed
// here as snapshot_tree_id does; none when a file and a directory share a name.
std::optional<SnapshotDirectoryIds> snapshot_directory_ids(const SnapshotFileMap& files);

// Writes every file of the map as a blob and files each into a tree that starts empty; the
// root of that tree. A file and a directory of the same name is TreeInvalid (nothing is
// written then).
SnapshotGitResult<TreeNode> write_snapshot_blobs(const LocalSnapshotRepository& repository,
                                                 const SnapshotFileMap& files);

// Writes the node and every directory below it, children first; the root tree's id. An empty
// node is Git's empty tree.
SnapshotGitResult<std::string> write_tree_node(const LocalSnapshotRepository& repository,
                                               const TreeNode& node);

}  // namespace corvane::host_services
