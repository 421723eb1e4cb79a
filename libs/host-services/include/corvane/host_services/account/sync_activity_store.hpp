// The sync activity files: for each sync owner one file, "sync-activity/<H>.json" under the data
// folder, holding its `SnapshotSyncActivity`, where H is the SHA-256 of the owner's compact
// text; beside it "<H>.lock", which serializes the recordings of that owner across threads and
// processes.
//
// Loading takes no lock and sees the old or the new file, since a recording replaces the file
// with one rename. Recording compares the stored activity with the one the caller loaded, under
// the owner's lock taken without waiting: "snapshot_baseline_stale" when the file changed in
// between, "snapshot_sync_busy" while another recorder holds the lock. A folder or file that is
// not what it must be, or a stored activity that fails its checks, is "snapshot_baseline_invalid"
// and is never repaired here; a failing file system is "snapshot_baseline_storage_unavailable".
// The store is shared by all sync operations; it holds only its root.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "corvane/host_services/account/sync_activity_records.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotBaselineError;

inline constexpr std::string_view k_sync_activity_folder = "sync-activity";
// Stored files are read up to this size.
inline constexpr std::size_t k_activity_file_limit = 4194304;

class SyncActivityStore {
 public:
  explicit SyncActivityStore(std::filesystem::path root) : root_(std::move(root)) {}

  // The owner's activity, or nullopt when none was ever recorded. Creates nothing.
  std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> load_activity(
      const SnapshotSyncOwner& owner) const;

  // Replaces the activity of `activity.owner` when the stored one is exactly `expected` (none
  // stored and none expected included).
  std::expected<void, SnapshotBaselineError> record_activity(
      const std::optional<SnapshotSyncActivity>& expected,
      const SnapshotSyncActivity& activity) const;

 private:
  std::filesystem::path root_;
};

}  // namespace corvane::host_services
