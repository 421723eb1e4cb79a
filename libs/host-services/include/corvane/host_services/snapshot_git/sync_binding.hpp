// The text that names a binding's local snapshot repository: the binding's compact JSON form
// alone, {"accountId":…,"serviceOrigin":…,"gitUri":…,"generation":…} with no white space. Its
// SHA-256 names the repository and its lock file, so the same binding always gives the same
// bytes and any change of the binding, a new generation included, gives another repository.
//
// Pure function; any thread.
#pragma once

#include <string>

#include "corvane/host_services/account/sync_binding_records.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotBaselineError;
using sync_contracts::SnapshotSyncBaseline;
using sync_contracts::SnapshotSyncBinding;

std::string binding_json(const SnapshotSyncBinding& binding);

}  // namespace corvane::host_services
