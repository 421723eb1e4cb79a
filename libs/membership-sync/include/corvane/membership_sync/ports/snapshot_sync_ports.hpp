// The eight ports through which the backup and account-sync operations reach this device: the
// state store (capture, backup roots, the two imports), the sources' providers (export, restore,
// the reservation of their operations), the export folders and the agents. The engine never
// touches the database, a provider, an export folder or an agent folder but through them, so it
// runs as well against substitutes.
//
// The record is built once at runtime assembly (build_sync_ports.hpp) and shared by every
// operation; each port guards itself (mutation.lock, the database lock, the providers' lock
// files) and keeps no state between calls, so any number of worker threads use one record at
// once.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "corvane/content_contracts/portable_source.hpp"
#include "corvane/host_services/snapshot_directory/snapshot_exporter.hpp"
#include "corvane/lifecycle/imports/account_import_request.hpp"
#include "corvane/lifecycle/imports/agent_set.hpp"
#include "corvane/lifecycle/imports/snapshot_import.hpp"
#include "corvane/persistence/snapshot/snapshot_state_port.hpp"

namespace corvane::membership_sync {

// A refusal of a source service, with the provider's code and message.
struct SourceServiceError {
  std::string code;
  std::string message;

  friend bool operator==(const SourceServiceError&, const SourceServiceError&) = default;
};

// A saved source of a snapshot placed on this device by its provider.
class SourceConfigurationRestorer {
 public:
  virtual ~SourceConfigurationRestorer() = default;
  // `mapping` is the user's choice of where the source lives here, handed to the provider
  // unchanged. "provider_not_found" when no provider has the source's id.
  virtual std::expected<lifecycle::RestoredSourceConfiguration, SourceServiceError>
  prepare_source_configuration(const content_contracts::SourceObject& source,
                               const std::optional<std::string>& mapping) = 0;
};

// Held while an import runs: no operation of the reserved providers (adding, refreshing,
// removing a source) runs until it is dropped.
class SourceOperationReservation {
 public:
  virtual ~SourceOperationReservation() = default;
};

class SourceOperationGate {
 public:
  virtual ~SourceOperationGate() = default;
  // Refused at once, without waiting for long, when one of them is busy.
  virtual std::expected<std::unique_ptr<SourceOperationReservation>, SourceServiceError>
  reserve_source_operations(const std::set<std::string>& provider_ids) = 0;
};

struct SnapshotSyncPorts {
  std::shared_ptr<persistence::SnapshotStatePort> state;
  std::shared_ptr<persistence::SourceConfigurationExporter> source_exporter;
  std::shared_ptr<const host_services::SnapshotExporter> exporter;
  std::shared_ptr<SourceConfigurationRestorer> source_restorer;
  std::shared_ptr<lifecycle::AccountImportPort> importer;
  std::shared_ptr<SourceOperationGate> source_operations;
  std::shared_ptr<const lifecycle::AgentSetFactory> agent_set_factory;
  // Absent until with_sync_importer sets it; the cloud imports refuse without it.
  std::shared_ptr<lifecycle::SyncImportPort> sync_importer;
};

// The record with `importer` as its eighth port, any earlier one dropped.
SnapshotSyncPorts with_sync_importer(SnapshotSyncPorts ports,
                                     std::shared_ptr<lifecycle::SyncImportPort> importer);

}  // namespace corvane::membership_sync
