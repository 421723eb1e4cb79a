/*
 * Fills the sync_importer place of a port bundle taken by value and returns the bundle otherwise
 * unchanged.
 */
#include "corvane/membership_sync/ports/snapshot_sync_ports.hpp"

namespace corvane::membership_sync {

SnapshotSyncPorts with_sync_importer(SnapshotSyncPorts ports,
                                     std::shared_ptr<lifecycle::SyncImportPort> importer) {
  ports.sync_importer = std::move(importer);
  return ports;
}

}  // namespace corvane::membership_sync
