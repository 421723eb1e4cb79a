// The limits of the snapshot Git repositories: how large a snapshot, a repository and the
// records kept beside it may grow. Constants only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::host_services {

// Files and directories of one snapshot tree, together.
inline constexpr std::size_t k_snapshot_max_entries = 100'000;
// Segments of one path (so at most 127 separators).
inline constexpr std::size_t k_snapshot_max_path_segments = 128;
// Content bytes of one snapshot.
inline constexpr std::uint64_t k_snapshot_max_bytes = 268'435'456;

// Entries below `objects` and `refs` of one repository.
inline constexpr std::size_t k_repository_max_entries = 400'000;
// Entries beyond which the loose objects are packed before an operation goes on: the cap less
// room for what the largest snapshot and the commits of one operation add.
inline constexpr std::size_t k_repository_compaction_entries = 200'000;

// A private record file kept in a repository directory.
inline constexpr std::uint64_t k_repository_file_max_bytes = 4'194'304;
// The pending synchronization record: the most its reader accepts.
inline constexpr std::size_t k_pending_sync_max_bytes = 1'048'576;
// The repository's own `config`.
inline constexpr std::uint64_t k_repository_config_max_bytes = 16'384;

// Every Git command on a snapshot repository.
inline constexpr std::chrono::seconds k_snapshot_git_timeout{120};
inline constexpr std::size_t k_snapshot_git_output_limit = 301'989'888;

// A commit message.
inline constexpr std::size_t k_commit_message_max_bytes = 1'024;
// An identity name or e-mail address.
inline constexpr std::size_t k_identity_max_bytes = 200;

// The tree limits as one value, so parsers and checks can take them together.
struct SnapshotTreeLimits {
  std::size_t max_entries = k_snapshot_max_entries;
  std::size_t max_path_segments = k_snapshot_max_path_segments;
  std::uint64_t max_bytes = k_snapshot_max_bytes;
};

}  // namespace corvane::host_services
