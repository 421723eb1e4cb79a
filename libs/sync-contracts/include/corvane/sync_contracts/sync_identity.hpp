// The records by which cloud sync names its target and remembers where device and service
// agreed, with the shape rules they pass before they are stored, read back, hashed into a token
// or used to reach the service.
//
// Every check fails with the single kind Invalid of SnapshotBaselineError
// ("snapshot_baseline_invalid"); which rule failed is not reported. Two bindings have the same
// target when account, service origin and Git URI are equal byte for byte; the generation is
// not part of the target. The JSON forms of these records belong to the sync-record
// serialization. Plain values and pure checks; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/sync_contracts/git_revision.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/pending_protection.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::sync_contracts {

template <typename T>
using BaselineCheck = std::expected<T, SnapshotBaselineError>;

inline constexpr std::size_t k_origin_limit = 2048;

// An account's repository address ends in k_repository_namespace, the first 32 digits of the
// account id and k_repository_name; it is used on the branch k_main_branch.
inline constexpr std::string_view k_repository_namespace = "/m-";
inline constexpr std::string_view k_repository_name = "/center-library.git";
inline constexpr std::string_view k_main_branch = "main";

// What the account service reports about the account's sync repository.
struct ProvisionedRepository {
  std::string account_id;
  std::string git_uri;
  std::string branch;
  std::uint64_t generation = 0;
};

struct SnapshotSyncBinding {
  std::string account_id;
  std::string service_origin;
  std::string git_uri;
  std::uint64_t generation = 0;

  // A 64-digit account id, a generation other than 0, an https origin with a host and no path,
  // and an https Git URI ending in "/m-<first 32 digits of the account>/center-library.git";
  // both at most 2048 bytes, without white space, "#", "?", "@" or "\".
  BaselineCheck<void> validate() const;
  bool has_same_target(const SnapshotSyncBinding& other) const;

  // The binding of a repository on the branch "main", validated.
  static BaselineCheck<SnapshotSyncBinding> from_provisioned(
      std::string_view service_origin, const ProvisionedRepository& repository);

  friend bool operator==(const SnapshotSyncBinding&, const SnapshotSyncBinding&) = default;
};

struct SnapshotSyncBaseline {
  SnapshotSyncBinding binding;
  SnapshotAcceptance accepted;
  std::string local_projection_digest;

  // The binding, and both digests as 64 lower-case hex digits. The accepted revision must be a
  // Git revision too: the record holds it as text.
  BaselineCheck<void> validate() const;

  friend bool operator==(const SnapshotSyncBaseline&, const SnapshotSyncBaseline&) = default;
};

// Whose sync activity is recorded.
struct SnapshotSyncOwner {
  std::string account_id;
  std::string device_id;
  std::string service_origin;

  // A 64-digit account id, a 32-digit device id, and "https://" followed by 1 to 2048 bytes
  // without "/", "?", "#", "@", "\" or white space.
  BaselineCheck<void> validate() const;

  friend bool operator==(const SnapshotSyncOwner&, const SnapshotSyncOwner&) = default;
};

// Where a pending sync may go back to when its candidate is not accepted.
struct SnapshotSyncRecoveryBasis {
  GitRevision local_revision;
  GitRevision accepted_revision;

  friend bool operator==(const SnapshotSyncRecoveryBasis&,
                         const SnapshotSyncRecoveryBasis&) = default;
};

// What the user confirmed in a review: the source mappings, the protection taken, and for a
// history restore the chosen version.
struct SnapshotReviewedSyncIntent {
  // Source key to the location on this device that the user chose for it.
  std::map<std::string, std::filesystem::path> mappings;
  SnapshotPendingProtection protection;
  std::optional<SnapshotHistoryLookup> selected;

  friend bool operator==(const SnapshotReviewedSyncIntent&,
                         const SnapshotReviewedSyncIntent&) = default;
};

// The operation kept with a local snapshot repository while a sync is under way.
struct SnapshotPendingSync {
  // 1 without a reviewed intent, 2 with one.
  std::uint8_t format_version = 1;
  SnapshotSyncBinding binding;
  std::string device_id;
  std::optional<SnapshotSyncBaseline> previous;
  GitRevision local_revision;
  GitRevision candidate;
  std::optional<GitRevision> expected_remote;
  std::optional<SnapshotSyncRecoveryBasis> fallback;
  std::optional<SnapshotReviewedSyncIntent> reviewed;

  // The binding, the version matching the intent, a 32-digit device id, and a previous
  // baseline that is valid, of the same target and not of a later generation.
  BaselineCheck<void> validate() const;

  friend bool operator==(const SnapshotPendingSync&, const SnapshotPendingSync&) = default;
};

// A baseline that may stand before `binding`: valid, same target, generation not above it.
BaselineCheck<void> validate_previous_baseline(const SnapshotSyncBaseline& previous,
                                               const SnapshotSyncBinding& binding);

}  // namespace corvane::sync_contracts
