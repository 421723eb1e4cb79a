// The runtime's one record of the ports through which backups and account snapshots reach this
// device: the runtime store, the discovery side's provider index with the providers' access
// guards across processes, the loaded agent extensions, the home folder and the agent detector.
//
// Called once, on the assembling thread.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/discovery/operations/source_operation_runtime.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::bootstrap {

std::shared_ptr<membership_sync::SnapshotSyncPorts> assemble_sync_ports(
    std::shared_ptr<const persistence::StateStore> store,
    std::shared_ptr<const discovery::ProviderIndex> providers,
    std::shared_ptr<discovery::ProviderAccessGuards> access_guards,
    const std::vector<std::shared_ptr<const extension_runtime::adapter::ExtensionAgent>>& agents,
    const std::filesystem::path& home, std::shared_ptr<agent_detection::AgentDetector> detector,
    const base::Clock& clock);

}  // namespace corvane::bootstrap
