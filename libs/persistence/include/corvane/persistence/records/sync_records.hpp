// The stored sync documents: the account binding of cloud sync (`binding_json` of the
// generation tables) and the sync baseline (`state_json` of `sync_baselines`), which holds a
// binding and the accepted snapshot. Both are parsed strictly into a value first and read from
// it in the object form (unknown keys refused; the first bad value in ascending key order is
// reported) or the array form (every element needed, surplus elements refused). The acceptance
// is read through its wire form, whose byte count and time are checked and dropped.
// They are written only as canonical documents: sorted keys, two-space indentation, a final
// line feed. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/value.hpp"
#include "corvane/sync_contracts/git_revision.hpp"
#include "corvane/sync_contracts/protection.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::persistence {

using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;

// 40 or 64 characters of 0-9 and a-f, not all "0".
using sync_contracts::is_git_revision;
inline constexpr std::string_view k_git_revision_invalid = "snapshot_git_revision_invalid";

// A revision field: a JSON string that is a Git object id, else "snapshot_git_revision_invalid".
json::Status read_revision(json::Reader& reader, std::string& out);

json::Status read_json(json::Reader& reader, SnapshotSyncBinding& out);
json::Status read_json(json::Reader& reader, SnapshotSyncBaseline& out);
// The acceptance through its wire form, at a reader over a parsed value.
json::Result<sync_contracts::SnapshotAcceptance> read_snapshot_acceptance(json::Reader& reader);

// Entry readers of a parsed value (object or array form; anything else an invalid type).
json::Result<SnapshotSyncBinding> snapshot_sync_binding_from_value(const json::Value& value);
json::Result<SnapshotSyncBaseline> snapshot_sync_baseline_from_value(const json::Value& value);
json::Result<sync_contracts::SnapshotAcceptance> snapshot_acceptance_from_value(
    const json::Value& value);

json::Value to_value(const SnapshotSyncBinding& binding);
json::Value to_value(const sync_contracts::SnapshotAcceptance& acceptance);
json::Value to_value(const SnapshotSyncBaseline& baseline);

// Stored texts: at most 1,048,576 bytes ("metadata_too_large"); every reading failure is
// "invalid_json".
std::expected<SnapshotSyncBinding, std::string_view> parse_snapshot_sync_binding(
    std::string_view text);
std::expected<SnapshotSyncBaseline, std::string_view> parse_snapshot_sync_baseline(
    std::string_view text);
std::expected<std::string, std::string_view> encode_snapshot_sync_binding(
    const SnapshotSyncBinding& binding);
std::expected<std::string, std::string_view> encode_snapshot_sync_baseline(
    const SnapshotSyncBaseline& baseline);

}  // namespace corvane::persistence
