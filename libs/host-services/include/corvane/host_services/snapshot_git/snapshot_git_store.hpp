// The interface through which the sync engine reads and writes snapshots: the pending
// synchronization record, the accepted chain `refs/heads/account`, snapshot trees and commits,
// and merge bases. The local snapshot repository implements it.
//
// Every operation blocks its thread and returns its result or a SnapshotGitError. Implementations
// are shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvane/host_services/account/pending_sync_record.hpp"
#include "corvane/host_services/snapshot_git/git_revision.hpp"
#include "corvane/host_services/snapshot_git/snapshot_files.hpp"

namespace corvane::host_services {

// What a caller worked out once from the files of one snapshot tree, kept by the tree's id: a
// tree id names its files exactly, so the answers hold for every commit of that tree.
struct SnapshotTreeFacts {
  std::optional<std::string> snapshot_digest;
  // Known only when the files decoded and validated as a snapshot.
  std::optional<std::string> projection_digest;
  // The merged-snapshot reference check found nothing.
  bool references_clean = false;
};

// The Git ids of the directories of one snapshot tree, by the directory's path ("" for the root,
// else its path without a final "/"). A tree id names every file below it, so two trees that give
// a directory the same id hold the same files there, bytes and flags alike.
using SnapshotDirectoryIds = std::unordered_map<std::string, std::string>;

struct PlannedTree;

// A file map with the Git ids of its blobs and of every tree, worked out once from its bytes, so
// that comparing the map's tree with a commit's and then writing it hash the files once. It
// refers to the files, which must outlive it unchanged.
class SnapshotTreePlan {
 public:
  explicit SnapshotTreePlan(const SnapshotFileMap& files);
  explicit SnapshotTreePlan(SnapshotFileMap&&) = delete;
  ~SnapshotTreePlan();
  SnapshotTreePlan(SnapshotTreePlan&&) noexcept;
  SnapshotTreePlan& operator=(SnapshotTreePlan&&) noexcept;

  const SnapshotFileMap& files() const { return *files_; }
  // The id Git gives the root tree; none when a file and a directory share a name (no tree
  // holds both), which writing the files reports.
  const std::optional<std::string>& tree() const { return tree_; }
  // The ids themselves; null when `tree()` is none.
  const PlannedTree* planned() const { return planned_.get(); }

 private:
  const SnapshotFileMap* files_;
  std::unique_ptr<PlannedTree> planned_;
  std::optional<std::string> tree_;
};

struct SnapshotCommitRequest {
  std::string message;
  // Seconds since 1970-01-01 00:00:00 UTC: the author and committer date.
  std::int64_t time = 0;
};

class SnapshotGitStore {
 public:
  virtual ~SnapshotGitStore() = default;

  virtual SnapshotGitResult<std::optional<SnapshotPendingSync>> read_pending_sync() = 0;
  // Replaces the stored record with `record` when the stored one equals `expected` (none: no
  // record stored); else HeadChanged.
  virtual SnapshotGitResult<void> pin_pending_sync(
      const std::optional<SnapshotPendingSync>& expected, const SnapshotPendingSync& record) = 0;
  virtual SnapshotGitResult<void> clear_pending_sync(const SnapshotPendingSync& expected) = 0;

  virtual SnapshotGitResult<std::optional<std::string>> read_account_head() = 0;
  virtual SnapshotGitResult<SnapshotFileMap> read_snapshot_tree(const std::string& revision) = 0;
  // Writes the files and a commit with 0 to 2 parents; no reference moves.
  virtual SnapshotGitResult<std::string> write_snapshot_commit(
      const SnapshotFileMap& files, std::span<const std::string> parents,
      const SnapshotCommitRequest& request) = 0;
  // write_snapshot_commit of the plan's files. A store that keeps the plan's ids writes from them
  // without hashing the files again.
  virtual SnapshotGitResult<std::string> write_planned_commit(
      const SnapshotTreePlan& plan, std::span<const std::string> parents,
      const SnapshotCommitRequest& request) {
    return write_snapshot_commit(plan.files(), parents, request);
  }
  // write_snapshot_commit of `files`, which the caller knows to be the files of `tree` (a side a
  // merge kept whole, say): a store that knows `tree` present and valid writes the commit of that
  // tree without reading the files.
  virtual SnapshotGitResult<std::string> write_tree_commit(const SnapshotFileMap& files,
                                                           std::string_view tree,
                                                           std::span<const std::string> parents,
                                                           const SnapshotCommitRequest& request) {
    (void)tree;
    return write_snapshot_commit(files, parents, request);
  }
  // The limits check a write of the plan makes first (sizes, counts, safe paths), made ahead on
  // any thread so that the write can skip it: a store that keeps the verdict of a plan that
  // passes. A failure is not kept; the write meets it again and reports it in its own order.
  virtual void check_plan_limits(const SnapshotTreePlan& plan) const { (void)plan; }
  // Moves `refs/heads/account` from `expected` (none: it must not exist) to `revision`.
  virtual SnapshotGitResult<void> advance_account_head(const std::optional<std::string>& expected,
                                                       const std::string& revision) = 0;
  // The single best common ancestor, or none.
  virtual SnapshotGitResult<std::optional<std::string>> merge_base(const std::string& a,
                                                                   const std::string& b) = 0;

  // Fails as read_snapshot_tree(revision) would, without handing the files out: a store that
  // knows the commit a valid snapshot only checks the repository again.
  virtual SnapshotGitResult<void> verify_snapshot_tree(const std::string& revision) {
    auto files = read_snapshot_tree(revision);
    if (!files) return std::unexpected(std::move(files.error()));
    return {};
  }

  // The id of the tree of `revision` when this store has read that commit's files whole as a
  // valid snapshot or written them itself; none when only Git could tell. Starts no process and
  // checks nothing: callers still read the revision through the operations above.
  virtual std::optional<std::string> known_snapshot_tree(std::string_view revision) const {
    (void)revision;
    return std::nullopt;
  }
  // The facts kept for a tree id (none known: all empty), and adding to them; a store that
  // keeps nothing answers empty.
  virtual SnapshotTreeFacts known_tree_facts(std::string_view tree) const {
    (void)tree;
    return {};
  }
  virtual void remember_tree_facts(std::string_view tree, const SnapshotTreeFacts& facts) const {
    (void)tree;
    (void)facts;
  }
  // The ids of every directory of the tree of `revision`, when this store worked them out in
  // writing or reading that commit's files whole (none otherwise, or once it no longer keeps
  // them). Like known_snapshot_tree, starts no process and checks nothing.
  virtual std::shared_ptr<const SnapshotDirectoryIds> known_directory_ids(
      std::string_view revision) const {
    (void)revision;
    return nullptr;
  }
};

}  // namespace corvane::host_services
