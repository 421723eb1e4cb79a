// Making the library equal to a snapshot: the store side of every snapshot import (a backup
// restored, a reviewed cloud version, a resolved sync result), as one journaled change that an
// interruption at any point leaves either not begun or finished.
//
//   import_snapshot               the import driver (account_import_driver.hpp) with the
//                                 snapshot import's steps: source resolutions, mutation.lock,
//                                 the local capture compared with the reviewed digest, guard,
//                                 plan, journal, publication, commit, finish (or roll-back)
//   import_synchronized_snapshot  the same for a snapshot received through cloud sync, after
//                                 checking that its files, the target and the new baseline
//                                 agree; the commit stores the baseline
//
// No lock of the store is held while a source provider exports a configuration or an agent
// extension is asked anything: the local state is read in one read transaction and the
// connection given back before the exporters run; the commit's two captures replay the
// exporters' answers instead of asking again (a source whose saved row changed meanwhile makes
// the import stale), and the agents are probed for changes just before the commit's
// transaction begins. mutation.lock is held from before the capture to the end.
//
// Thread-safety: one blocking worker per import; imports exclude each other and every managed
// change through mutation.lock.
#pragma once

#include <expected>
#include <optional>

#include "corvane/base/clock.hpp"
#include "corvane/lifecycle/imports/account_import_driver.hpp"
#include "corvane/lifecycle/imports/account_import_request.hpp"
#include "corvane/lifecycle/imports/agent_set.hpp"
#include "corvane/lifecycle/imports/snapshot_import_publication.hpp"
#include "corvane/persistence/snapshot/snapshot_capture.hpp"
#include "corvane/sync_contracts/snapshot_import_errors.hpp"

namespace corvane::lifecycle {

// What a finished import reports: its operation id, the target digest, the device problems
// (those of the entries, then those of the native files) and whether clean-up is pending.
using SnapshotImportOutcome = AccountImportRunResult;
using SnapshotImportResult =
    std::expected<SnapshotImportOutcome, sync_contracts::AccountImportError>;

struct SnapshotImportOptions {
  // Times the operation id and the ids of rows new to this device.
  const base::Clock* clock = &base::SystemClock::instance();
  // Told where the import stands as it goes.
  ImportCheckpointObserver observe;
  // Told how many of the artifacts are written.
  ImportProgressObserver progress;
};

SnapshotImportResult import_snapshot(const persistence::StateStore& store,
                                     const AccountImportRequest& request,
                                     persistence::SourceConfigurationExporter& source_exporter,
                                     const AgentSet& agents,
                                     const SnapshotImportOptions& options = {});

// Refused before anything is locked with the baseline's own code when the baseline is invalid,
// and with "snapshot_baseline_invalid" when the files' digest is not its accepted snapshot
// digest, the files do not decode to exactly the target, or the target's digest is not its
// local projection digest; a format failure when the files or the target cannot be read or
// encoded.
SnapshotImportResult import_synchronized_snapshot(
    const persistence::StateStore& store, const SyncImportRequest& request,
    persistence::SourceConfigurationExporter& source_exporter, const AgentSet& agents,
    const SnapshotImportOptions& options = {});

// The ports of the sync engine that the state store implements for imports. `progress` is the
// caller's own, for this import only.
class AccountImportPort {
 public:
  virtual ~AccountImportPort() = default;
  virtual SnapshotImportResult import_snapshot(
      const AccountImportRequest& request,
      persistence::SourceConfigurationExporter& source_exporter, const AgentSet& agents,
      const ImportProgressObserver& progress = {}) = 0;
};

class SyncImportPort {
 public:
  virtual ~SyncImportPort() = default;
  virtual SnapshotImportResult import_synchronized_snapshot(
      const SyncImportRequest& request, persistence::SourceConfigurationExporter& source_exporter,
      const AgentSet& agents, const ImportProgressObserver& progress = {}) = 0;
};

class StoreSnapshotImportPort final : public AccountImportPort, public SyncImportPort {
 public:
  explicit StoreSnapshotImportPort(const persistence::StateStore& store,
                                   const base::Clock& clock = base::SystemClock::instance())
      : store_(&store), clock_(&clock) {}

  SnapshotImportResult import_snapshot(const AccountImportRequest& request,
                                       persistence::SourceConfigurationExporter& source_exporter,
                                       const AgentSet& agents,
                                       const ImportProgressObserver& progress = {}) override;
  SnapshotImportResult import_synchronized_snapshot(
      const SyncImportRequest& request, persistence::SourceConfigurationExporter& source_exporter,
      const AgentSet& agents, const ImportProgressObserver& progress = {}) override;

 private:
  const persistence::StateStore* store_;
  const base::Clock* clock_;
};

}  // namespace corvane::lifecycle
