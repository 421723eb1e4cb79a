/*
 * Gathers the runtime's shared collaborators into one parts record and builds the snapshot sync
 * ports from it, returned under shared ownership.
 */
#include "sync_ports_assembly.hpp"

#include "corvane/membership_sync/ports/build_sync_ports.hpp"

namespace corvane::bootstrap {

std::shared_ptr<membership_sync::SnapshotSyncPorts> assemble_sync_ports(
    std::shared_ptr<const persistence::StateStore> store,
    std::shared_ptr<const discovery::ProviderIndex> providers,
    std::shared_ptr<discovery::ProviderAccessGuards> access_guards,
    const std::vector<std::shared_ptr<const extension_runtime::adapter::ExtensionAgent>>& agents,
    const std::filesystem::path& home, std::shared_ptr<agent_detection::AgentDetector> detector,
    const base::Clock& clock) {
  membership_sync::SnapshotSyncPortParts parts;
  parts.store = std::move(store);
  parts.providers = std::move(providers);
  parts.access_guards = std::move(access_guards);
  // Copies the shared pointers, so the parts own the agents jointly with the caller's list. The
  // clock below is passed by address only, which keeps nothing alive: it must outlive whatever
  // holds on to that pointer.
  parts.agents.assign(agents.begin(), agents.end());
  parts.home = home;
  parts.detector = std::move(detector);
  // The export folders are the production exporter's.
  parts.clock = &clock;
  return std::make_shared<membership_sync::SnapshotSyncPorts>(
      membership_sync::build_snapshot_sync_ports(std::move(parts)));
}

}  // namespace corvane::bootstrap
