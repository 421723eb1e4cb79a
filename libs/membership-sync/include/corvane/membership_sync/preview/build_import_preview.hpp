// The preview of replacing the local snapshot with a target one: both digests, the size of the
// target, and the changes object by object.
//
// Changes come grouped by kind (preferences, agent configurations, skills, subagents, sources)
// and, within a kind, in ascending byte order of the keys present on either side, one change per
// key that differs: add (only in the target), remove (only local) or replace. Entries compare by
// content, so the order in which either model holds the members of a JSON value does not matter.
// The source problems are left empty for the import preparation to fill. Pure function; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/membership_sync/preview/import_preview.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::membership_sync {

inline constexpr std::string_view k_preferences_change_key = "preferences";
inline constexpr std::string_view k_snapshot_size_overflow = "snapshot_size_overflow";

// What encode_snapshot's tree of a model comes to: its digest, files and bytes.
struct SnapshotTreeSummary {
  std::string digest;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Fails when either model breaks the snapshot rules (its encoding's error), or with
// "snapshot_size_overflow" when the target's size does not fit in 64 bits.
snapshot_format::FormatResult<SnapshotImportPreview> build_import_preview(
    const snapshot_format::AccountSnapshot& local, const snapshot_format::AccountSnapshot& target);

// The same preview with the target's tree taken as `known`, what an earlier preview of this very
// target found, instead of digesting the target again.
snapshot_format::FormatResult<SnapshotImportPreview> build_import_preview(
    const snapshot_format::AccountSnapshot& local, const snapshot_format::AccountSnapshot& target,
    const SnapshotTreeSummary& known);

}  // namespace corvane::membership_sync
