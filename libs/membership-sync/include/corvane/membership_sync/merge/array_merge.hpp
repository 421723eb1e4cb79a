// Two list filters of the three-way merge and of conflict resolution.
//
// `merge_array_elements` decides which elements of an array that holds a set of values survive
// when both sides of a merge changed it: an element that either side added survives, and an
// element of the base survives only while both sides still hold it, so a removal on either side
// wins. Elements compare by JSON value equality (1, -1 and 1.0 are three different elements).
// Duplicates are not removed here; the caller sorts and removes them.
//
// `unresolved_conflicts` lists the conflicts that no resolution names (path, pointer and kind
// all equal), in the order of the conflicts.
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/membership_sync/merge/conflict_records.hpp"

namespace corvane::membership_sync {

// Copies of the kept elements, every element of `left` first, then every element of `right`.
std::vector<json::Value> merge_array_elements(std::span<const json::Value> base,
                                              std::span<const json::Value> left,
                                              std::span<const json::Value> right);

std::vector<SnapshotConflict> unresolved_conflicts(
    std::span<const SnapshotConflict> conflicts,
    std::span<const SnapshotConflictResolution> resolutions);

}  // namespace corvane::membership_sync
