// An order of conflicts by path, pointer and kind, so that looking a conflict up among many
// stays cheap; equivalence is conflict equality.
#pragma once

#include <set>
#include <tuple>

#include "corvane/membership_sync/merge/conflict_records.hpp"

namespace corvane::membership_sync::detail {

struct ConflictLess {
  bool operator()(const SnapshotConflict& a, const SnapshotConflict& b) const {
    return std::tie(a.path, a.pointer, a.kind) < std::tie(b.path, b.pointer, b.kind);
  }
};

using ConflictSet = std::set<SnapshotConflict, ConflictLess>;

}  // namespace corvane::membership_sync::detail
