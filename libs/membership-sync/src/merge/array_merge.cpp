/*
 * Merges arrays three ways by element value, and separately filters a conflict list down to the
 * entries that no resolution names. Both rely on ordered sets for lookup and keep the order of
 * their input.
 */
#include "corvane/membership_sync/merge/array_merge.hpp"

#include <set>

#include "merge/conflict_order.hpp"
#include "merge/json_order.hpp"

namespace corvane::membership_sync {
namespace {

using JsonSet = std::set<const json::Value*, detail::JsonLess>;

// The set holds pointers into the span, so the values must outlive it.
JsonSet set_of(std::span<const json::Value> values) {
  JsonSet set;
  for (const json::Value& value : values) set.insert(&value);
  return set;
}

}  // namespace

std::vector<json::Value> merge_array_elements(std::span<const json::Value> base,
                                              std::span<const json::Value> left,
                                              std::span<const json::Value> right) {
  const JsonSet in_base = set_of(base);
  const JsonSet in_left = set_of(left);
  const JsonSet in_right = set_of(right);
  std::vector<json::Value> kept;
  kept.reserve(left.size() + right.size());
  auto walk = [&](std::span<const json::Value> side) {
    for (const json::Value& candidate : side) {
      // An element known to the base survives only if both sides still hold it. With base [1, 2],
      // left [1, 2] and right [1], the 2 is dropped because right removed it.
      const bool added = !in_base.contains(&candidate);
      const bool held_by_both = in_left.contains(&candidate) && in_right.contains(&candidate);
      if (added || held_by_both) kept.push_back(candidate);
    }
  };
  walk(left);
  walk(right);
  return kept;
}

std::vector<SnapshotConflict> unresolved_conflicts(
    std::span<const SnapshotConflict> conflicts,
    std::span<const SnapshotConflictResolution> resolutions) {
  detail::ConflictSet named;
  for (const SnapshotConflictResolution& resolution : resolutions) {
    named.insert(resolution.conflict);
  }
  std::vector<SnapshotConflict> open;
  for (const SnapshotConflict& conflict : conflicts) {
    if (!named.contains(conflict)) open.push_back(conflict);
  }
  return open;
}

}  // namespace corvane::membership_sync
