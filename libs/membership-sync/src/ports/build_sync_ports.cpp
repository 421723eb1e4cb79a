/*
 * Wires the bundle of ports that snapshot sync works through from the store, clock, providers,
 * guards and agent parts it is given. Ports over the state store are made by store_port, so
 * holding such a port also keeps the store alive. One import port fills two places: it is set as
 * the importer here and passed to with_sync_importer as the sync importer.
 */
#include "corvane/membership_sync/ports/build_sync_ports.hpp"

#include "corvane/membership_sync/ports/source_service_ports.hpp"

namespace corvane::membership_sync {
namespace {

// A store port together with the store it refers to.
template <typename Port>
struct StoreBound {
  template <typename... Args>
  explicit StoreBound(std::shared_ptr<const persistence::StateStore> owner, Args&&... args)
      : store(std::move(owner)), port(*store, std::forward<Args>(args)...) {}
  // Stays declared before port: members are initialised in declaration order, and port is
  // constructed from *store.
  std::shared_ptr<const persistence::StateStore> store;
  Port port;
};

template <typename Port, typename... Args>
std::shared_ptr<Port> store_port(const std::shared_ptr<const persistence::StateStore>& store,
                                 Args&&... args) {
  auto bound = std::make_shared<StoreBound<Port>>(store, std::forward<Args>(args)...);
  // The returned pointer points at the port but shares ownership of the whole StoreBound, so the
  // store goes only after the last user of the port has let go.
  return std::shared_ptr<Port>(bound, &bound->port);
}

}  // namespace

SnapshotSyncPorts build_snapshot_sync_ports(SnapshotSyncPortParts parts) {
  auto imports = store_port<lifecycle::StoreSnapshotImportPort>(parts.store, *parts.clock);
  SnapshotSyncPorts ports;
  ports.state = store_port<persistence::StoreSnapshotStatePort>(parts.store);
  ports.source_exporter = std::make_shared<ProviderSourceExporter>(parts.providers);
  ports.exporter = parts.exporter ? parts.exporter : host_services::new_snapshot_exporter();
  ports.source_restorer = std::make_shared<ProviderSourceRestorer>(parts.providers);
  ports.importer = imports;
  ports.source_operations = std::make_shared<ProviderSourceOperationGate>(parts.access_guards);
  ports.agent_set_factory = std::make_shared<const ExtensionAgentSetFactory>(
      std::move(parts.agents), std::move(parts.home), std::move(parts.detector));
  return with_sync_importer(std::move(ports), imports);
}

}  // namespace corvane::membership_sync
