// The ports record from the parts of an assembled runtime: the state store behind the capture,
// the backup roots and both imports; the discovery side's provider index and access guards
// behind the source services; the export folders; the agents, the home folder and the agent
// detector behind the agent set factory. Every port keeps the parts it needs alive.
//
// Built once, on the assembling thread; the record is then shared (snapshot_sync_ports.hpp).
#pragma once

#include <filesystem>
#include <memory>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/base/clock.hpp"
#include "corvane/discovery/operations/source_operation_runtime.hpp"
#include "corvane/discovery/providers/provider_index.hpp"
#include "corvane/membership_sync/agents/extension_agent_set.hpp"
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"
#include "corvane/persistence/db/state_store.hpp"

namespace corvane::membership_sync {

struct SnapshotSyncPortParts {
  std::shared_ptr<const persistence::StateStore> store;
  std::shared_ptr<const discovery::ProviderIndex> providers;
  std::shared_ptr<discovery::ProviderAccessGuards> access_guards;
  // The loaded agent extensions, in the runtime's order.
  AgentAdapters agents;
  std::filesystem::path home;
  std::shared_ptr<agent_detection::AgentDetector> detector;
  // The export folders; the production exporter when null.
  std::shared_ptr<const host_services::SnapshotExporter> exporter;
  // Times the imports' operation ids; must outlive the record.
  const base::Clock* clock = &base::SystemClock::instance();
};

// All eight ports, the cloud import included (through with_sync_importer).
SnapshotSyncPorts build_snapshot_sync_ports(SnapshotSyncPortParts parts);

}  // namespace corvane::membership_sync
