// The folders on this device that hold state the application manages: the state store's own
// folder, the folders that hold the agents' managed skill entries, and the folders of the native
// configuration files written for installed subagents. A backup folder must never be placed
// inside one of them.
//
// Thread-safety: any thread; the listing holds mutation.lock and the connection lock while it
// reads, so no journaled change of entries or subagent installations runs meanwhile.
#pragma once

#include <filesystem>
#include <vector>

#include "corvane/persistence/db/state_store.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"

namespace corvane::persistence {

// In ascending order (component by component, as stored: no case folding, no normalisation),
// each once. Busy, RecoveryRequired (unfinished mutations: nothing is read) or Failed (a storage
// failure, an unreadable installation, a path without a parent folder).
CaptureResult<std::vector<std::filesystem::path>> collect_backup_roots(const StateStore& store);

}  // namespace corvane::persistence
