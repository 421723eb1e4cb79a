// The pending synchronization record kept in `sync-operation.json` of a snapshot repository
// while a synchronization is under way, with the records it holds: the previous baseline, the
// recovery basis, the reviewed intent with its protection and selected history version.
//
// The record is written as compact JSON in declaration order with absent values as null, and
// read back strictly (at most 1,048,576 bytes, duplicate keys and undeclared keys refused, the
// object or the array form). Revisions are texts that passed `is_git_revision`.
//
// Plain values; pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/host_services/snapshot_git/sync_binding.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotExportReceipt;

struct SnapshotSyncBaseline {
  SnapshotSyncBinding binding;
  SnapshotAcceptance accepted;
  std::string local_projection_digest;

  friend bool operator==(const SnapshotSyncBaseline&, const SnapshotSyncBaseline&) = default;

  // The binding's check, and both digests 64 lowercase hexadecimal digits.
  std::expected<void, SnapshotBaselineError> validate() const;
};

struct SnapshotSyncRecoveryBasis {
  std::string local_revision;
  std::string accepted_revision;

  friend bool operator==(const SnapshotSyncRecoveryBasis&,
                         const SnapshotSyncRecoveryBasis&) = default;
};

struct SnapshotPendingProtection {
  struct CloudVersion {
    std::string protected_revision;
    friend bool operator==(const CloudVersion&, const CloudVersion&) = default;
  };
  struct LocalBackup {
    std::filesystem::path destination;
    SnapshotExportReceipt backup;
    // The destination compares component by component.
    friend bool operator==(const LocalBackup& a, const LocalBackup& b);
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };

  std::variant<CloudVersion, LocalBackup, DirectOverwrite> value;

  friend bool operator==(const SnapshotPendingProtection&,
                         const SnapshotPendingProtection&) = default;
};

struct SnapshotHistoryVersion {
  std::string revision;
  std::string snapshot_digest;
  std::uint64_t accepted_at_unix_micros = 0;
  bool current = false;

  friend bool operator==(const SnapshotHistoryVersion&, const SnapshotHistoryVersion&) = default;
};

struct SnapshotHistoryLookup {
  std::string account_id;
  std::uint64_t generation = 0;
  SnapshotHistoryVersion version;

  friend bool operator==(const SnapshotHistoryLookup&, const SnapshotHistoryLookup&) = default;
};

struct SnapshotReviewedSyncIntent {
  // Source key → the location on this device chosen for it.
  std::map<std::string, std::string> mappings;
  SnapshotPendingProtection protection;
  std::optional<SnapshotHistoryLookup> selected;

  friend bool operator==(const SnapshotReviewedSyncIntent&,
                         const SnapshotReviewedSyncIntent&) = default;
};

struct SnapshotPendingSync {
  // 1 without a reviewed intent, 2 with one.
  std::uint8_t format_version = 1;
  SnapshotSyncBinding binding;
  std::string device_id;
  std::optional<SnapshotSyncBaseline> previous;
  std::string local_revision;
  std::string candidate;
  std::optional<std::string> expected_remote;
  std::optional<SnapshotSyncRecoveryBasis> fallback;
  std::optional<SnapshotReviewedSyncIntent> reviewed;

  friend bool operator==(const SnapshotPendingSync&, const SnapshotPendingSync&) = default;

  // The binding's check; format version 1 without and 2 with a reviewed intent; a device id of
  // 32 lowercase hexadecimal digits; a previous baseline that passes its check, has the same
  // target and no later generation than the binding.
  std::expected<void, SnapshotBaselineError> validate() const;
};

// The compact text; fails only on a path that is not valid UTF-8.
json::Result<std::string> serialize_pending_sync(const SnapshotPendingSync& record);

// The record from the file's bytes: "metadata_too_large" above 1,048,576 bytes, "invalid_json"
// for every other failure.
std::expected<SnapshotPendingSync, std::string_view> read_pending_sync_json(std::string_view bytes);

// Whether a looked-up history version answers for `account_id` and `revision`: the same
// 64-digit account id and revision, a 64-digit snapshot digest and an acceptance time from 1 to
// 253402300799999999 microseconds.
bool verify_history_version_response(const SnapshotHistoryLookup& lookup,
                                     std::string_view account_id, std::string_view revision);

}  // namespace corvane::host_services
