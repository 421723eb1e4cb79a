// The interface through which the sync engine reads and writes snapshots: the pending
// synchronization record, the accepted chain `refs/heads/account`, snapshot trees and commits,
// and merge bases. The local snapshot repository implements it.
//
// Every operation blocks its thread and returns its result or a SnapshotGitError. Implementations
// are shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "corvane/host_services/account/pending_sync_record.hpp"
#include "corvane/host_services/snapshot_git/git_revision.hpp"
#include "corvane/host_services/snapshot_git/snapshot_files.hpp"

namespace corvane::host_services {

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
  // Moves `refs/heads/account` from `expected` (none: it must not exist) to `revision`.
  virtual SnapshotGitResult<void> advance_account_head(const std::optional<std::string>& expected,
                                                       const std::string& revision) = 0;
  // The single best common ancestor, or none.
  virtual SnapshotGitResult<std::optional<std::string>> merge_base(const std::string& a,
                                                                   const std::string& b) = 0;
};

}  // namespace corvane::host_services
