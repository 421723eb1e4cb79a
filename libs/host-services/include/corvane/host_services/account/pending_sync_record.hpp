// The JSON form of the pending synchronisation operation of one account binding, kept as
// `sync-operation.json` in the binding's local snapshot repository (the record and its checks
// belong to the sync contracts): the binding and device, the previous baseline, the local and
// candidate revisions, the remote revision the operation expects, an optional recovery basis
// and, for an operation the user confirmed in a review, the review's choices (source mappings,
// how the local state was protected, the history version chosen).
//
// Written compact in declaration order with every key present (absent values as null); the
// protection is tagged by "type", written first. A path that is not valid UTF-8 cannot be
// written ("path contains invalid UTF-8 characters"). The file is decoded strictly (at most
// 1,048,576 bytes, "metadata_too_large"; any other failure "invalid_json"); every record refuses
// keys it does not declare, except the direct-overwrite protection, which ignores them. The
// checks of a record's meaning are the repository store's. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "corvane/base/message_result.hpp"
#include "corvane/host_services/account/history_records.hpp"
#include "corvane/host_services/account/sync_binding_records.hpp"
#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/sync_contracts/git_revision.hpp"
#include "corvane/sync_contracts/pending_protection.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::json {

template <>
struct Encode<sync_contracts::GitRevision> {
  static Status write(std::string& out, const sync_contracts::GitRevision& revision) {
    write_string(out, revision.text());
    return {};
  }
};

template <>
struct Encode<sync_contracts::SnapshotExportReceipt> {
  static Status write(std::string& out, const sync_contracts::SnapshotExportReceipt& receipt);
};

template <>
struct Decode<sync_contracts::SnapshotExportReceipt> {
  static Status read(Reader& reader, sync_contracts::SnapshotExportReceipt& out);
};

template <>
struct Encode<sync_contracts::SnapshotPendingProtection> {
  static Status write(std::string& out, const sync_contracts::SnapshotPendingProtection& value);
};

template <>
struct Decode<sync_contracts::SnapshotPendingProtection> {
  static Status read(Reader& reader, sync_contracts::SnapshotPendingProtection& out);
};

template <>
struct Encode<sync_contracts::SnapshotReviewedSyncIntent> {
  static Status write(std::string& out, const sync_contracts::SnapshotReviewedSyncIntent& intent);
};

template <>
struct Decode<sync_contracts::SnapshotReviewedSyncIntent> {
  static Status read(Reader& reader, sync_contracts::SnapshotReviewedSyncIntent& out);
};

// The two records that hold Git revisions are only written here; they are read as part of the
// whole pending record, which builds their revisions once every field has been read.
template <>
struct Encode<sync_contracts::SnapshotSyncRecoveryBasis> {
  static Status write(std::string& out, const sync_contracts::SnapshotSyncRecoveryBasis& basis);
};

template <>
struct Encode<sync_contracts::SnapshotPendingSync> {
  static Status write(std::string& out, const sync_contracts::SnapshotPendingSync& pending);
};

}  // namespace corvane::json

namespace corvane::host_services {

using sync_contracts::GitRevision;
using sync_contracts::SnapshotExportReceipt;
using sync_contracts::SnapshotPendingProtection;
using sync_contracts::SnapshotPendingSync;
using sync_contracts::SnapshotReviewedSyncIntent;
using sync_contracts::SnapshotSyncRecoveryBasis;

// The file's bytes, or "path contains invalid UTF-8 characters".
base::MessageResult<std::string> serialize_pending_sync(const SnapshotPendingSync& pending);

std::expected<SnapshotPendingSync, std::string_view> read_pending_sync_json(std::string_view text);

}  // namespace corvane::host_services
