// The pending synchronisation operation of one account binding, kept as `sync-operation.json`
// in the binding's local snapshot repository: the binding and device, the previous baseline,
// the local and candidate revisions, the remote revision the operation expects, an optional
// recovery basis and, for an operation the user confirmed in a review, the review's choices
// (source mappings, how the local state was protected, the history version chosen).
//
// Written compact in declaration order with every key present (absent values as null); the
// protection is tagged by "type", written first. A path that is not valid UTF-8 cannot be
// written ("path contains invalid UTF-8 characters"). The file is decoded strictly (at most
// 1,048,576 bytes, "metadata_too_large"; any other failure "invalid_json"); every record refuses
// keys it does not declare, except the direct-overwrite protection, which ignores them. The
// checks of a record's meaning are the repository store's. Plain values; the functions keep no
// state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/host_services/account/history_records.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/persistence/records/sync_records.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotExportReceipt;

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
    friend bool operator==(const LocalBackup&, const LocalBackup&) = default;
  };
  struct DirectOverwrite {
    friend bool operator==(const DirectOverwrite&, const DirectOverwrite&) = default;
  };

  std::variant<CloudVersion, LocalBackup, DirectOverwrite> protection;

  friend bool operator==(const SnapshotPendingProtection&,
                         const SnapshotPendingProtection&) = default;
};

struct SnapshotReviewedSyncIntent {
  // Source key to the folder the user chose for it on this device.
  std::map<std::string, std::filesystem::path> mappings;
  SnapshotPendingProtection protection;
  std::optional<SnapshotHistoryLookup> selected;

  friend bool operator==(const SnapshotReviewedSyncIntent&,
                         const SnapshotReviewedSyncIntent&) = default;
};

struct SnapshotPendingSync {
  std::uint8_t format_version = 1;  // 1 without a reviewed intent, 2 with one
  persistence::SnapshotSyncBinding binding;
  std::string device_id;
  std::optional<persistence::SnapshotSyncBaseline> previous;
  std::string local_revision;
  std::string candidate;
  std::optional<std::string> expected_remote;
  std::optional<SnapshotSyncRecoveryBasis> fallback;
  std::optional<SnapshotReviewedSyncIntent> reviewed;

  friend bool operator==(const SnapshotPendingSync&, const SnapshotPendingSync&) = default;
};

json::Status write_json(std::string& out, const SnapshotSyncRecoveryBasis& basis);
json::Status write_json(std::string& out, const SnapshotPendingProtection& protection);
json::Status write_json(std::string& out, const SnapshotReviewedSyncIntent& intent);
json::Status write_json(std::string& out, const SnapshotPendingSync& pending);
json::Status read_json(json::Reader& reader, SnapshotSyncRecoveryBasis& out);
json::Status read_json(json::Reader& reader, SnapshotPendingProtection& out);
json::Status read_json(json::Reader& reader, SnapshotReviewedSyncIntent& out);
json::Status read_json(json::Reader& reader, SnapshotPendingSync& out);

// The file's bytes, or "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> serialize_pending_sync(const SnapshotPendingSync& pending);

std::expected<SnapshotPendingSync, std::string_view> read_pending_sync_json(std::string_view text);

}  // namespace corvane::host_services

namespace corvane::json {

template <>
struct Encode<sync_contracts::SnapshotExportReceipt> {
  static Status write(std::string& out, const sync_contracts::SnapshotExportReceipt& receipt);
};

template <>
struct Decode<sync_contracts::SnapshotExportReceipt> {
  static Status read(Reader& reader, sync_contracts::SnapshotExportReceipt& out);
};

}  // namespace corvane::json
