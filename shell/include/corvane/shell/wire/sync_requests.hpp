// Readers of the cloud sync page's arguments: the resolutions of a synchronization's conflicts
// (each a conflict and a choice, the choice tagged by `type`, field edits with their JSON
// changes), the protection of the local state before a cloud snapshot replaces it, and the
// apply requests of a conflict resolution and of a review or history restore, which carry the
// preview's token back. Shape only: paths, pointers, texts and tokens are taken as they are,
// and the sync engine checks them against its merge. Every record refuses unknown keys; a
// variant without fields ignores the keys beside `type`; a key given twice is refused, also
// inside a JSON value. Plain functions; thread-safe.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "corvane/json/record.hpp"
#include "corvane/json/value.hpp"
#include "corvane/membership_sync/review/reviewed_operations.hpp"
#include "corvane/sync_contracts/conflicts.hpp"

namespace corvane::shell::wire {

// "field", "file", "object_deleted_and_edited", "invalid_references".
inline constexpr std::array<std::string_view, 4> k_conflict_kinds = {
    "field", "file", "object_deleted_and_edited", "invalid_references"};
// "base", "local", "remote", "json", "delete", "text", "fields".
inline constexpr std::array<std::string_view, 7> k_conflict_choice_types = {
    "base", "local", "remote", "json", "delete", "text", "fields"};
// "set", "remove".
inline constexpr std::array<std::string_view, 2> k_json_change_types = {"set", "remove"};
// "cloudVersion", "localBackup", "directOverwrite".
inline constexpr std::array<std::string_view, 3> k_sync_protection_types = {
    "cloudVersion", "localBackup", "directOverwrite"};

json::Status read_snapshot_conflict(json::Reader& reader, sync_contracts::SnapshotConflict& out);
json::Status read_snapshot_json_change(json::Reader& reader,
                                       sync_contracts::SnapshotJsonChange& out);
json::Status read_snapshot_conflict_field_edit(json::Reader& reader,
                                               sync_contracts::SnapshotConflictFieldEdit& out);
json::Status read_snapshot_conflict_choice(json::Reader& reader,
                                           sync_contracts::SnapshotConflictChoice& out);
json::Status read_snapshot_conflict_resolution(json::Reader& reader,
                                               sync_contracts::SnapshotConflictResolution& out);
json::Status read_snapshot_conflict_resolutions(
    json::Reader& reader, std::vector<sync_contracts::SnapshotConflictResolution>& out);
json::Status read_snapshot_sync_protection_choice(
    json::Reader& reader, membership_sync::SnapshotSyncProtectionChoice& out);
json::Status read_snapshot_sync_review_request(json::Reader& reader,
                                               membership_sync::SnapshotSyncReviewRequest& out);
json::Status read_snapshot_sync_conflict_request(json::Reader& reader,
                                                 membership_sync::SnapshotSyncConflictRequest& out);

// The `resolutions` of `preview_account_sync_conflicts`, in order.
json::Result<std::vector<sync_contracts::SnapshotConflictResolution>>
conflict_resolutions_from_value(const json::Value& value);
// The `request` of `apply_account_sync_conflicts`.
json::Result<membership_sync::SnapshotSyncConflictRequest> sync_conflict_request_from_value(
    const json::Value& value);
// The `request` of `apply_account_sync_review` and `apply_account_history_restore`.
json::Result<membership_sync::SnapshotSyncReviewRequest> sync_review_request_from_value(
    const json::Value& value);

}  // namespace corvane::shell::wire
