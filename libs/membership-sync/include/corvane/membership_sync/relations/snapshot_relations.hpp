// The references between the objects of a snapshot, and the ones that are broken: a subagent or
// an agent's skill intent naming a Skill the snapshot lacks, a Skill whose origin names a
// missing source or candidate or a candidate that is not a managed Skill, a Skill with more than
// one origin, two Skills claiming one origin, and agent invocation arguments while the
// arguments switch is off. A three-way merge easily produces such a snapshot (one side deletes
// a Skill, the other adds a subagent that uses it) although each document is valid on its own.
//
// Each broken relation is a conflict of kind invalid_references at the location the user is
// asked to fix, with the locations at its other end as related; entries with the same location
// are folded into one. The snapshot is decoded without the validation pass, so a snapshot whose
// references all hold yields an empty list even when other rules fail. Pure; any thread.
#pragma once

#include <vector>

#include "corvane/membership_sync/merge/conflict_records.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"

namespace corvane::membership_sync {

// In the order of the checks: missing Skills (by key), then each Skill's origins (by key), the
// shared origins, the arguments switch. Fails when the map does not decode, or when a name or
// an agent id needed for a location has no directory key.
snapshot_format::FormatResult<std::vector<SnapshotRelationConflict>> build_snapshot_relations(
    const snapshot_format::SnapshotFiles& files);

// The same for a map already decoded (without validation) into `snapshot`.
snapshot_format::FormatResult<std::vector<SnapshotRelationConflict>> snapshot_relations_of(
    const snapshot_format::PortableSnapshot& snapshot, const snapshot_format::SnapshotFiles& files);

}  // namespace corvane::membership_sync
