// The set of interfaces through which the sync engine works for one call: it never opens a
// repository, a network connection or the database itself. Every account-sync operation of the
// facade assembles a set (the current binding's repository, the network transport over it, the
// cloud probe, the baseline store, the text merger, optionally the history service and the
// repositories of the account's earlier generations) and hands it to the engine.
//
// A set belongs to one call on one thread; its members are shared references to objects that
// guard themselves (repository lock and operation mutex, network lock, database mutex).
#pragma once

#include <memory>
#include <vector>

#include "corvane/host_services/account/sync_service_client.hpp"
#include "corvane/host_services/snapshot_git/snapshot_git_store.hpp"
#include "corvane/host_services/snapshot_git/snapshot_transport.hpp"
#include "corvane/host_services/snapshot_git/text_merge.hpp"
#include "corvane/membership_sync/services/sync_baseline_store.hpp"

namespace corvane::membership_sync {

using host_services::SnapshotGitStore;
using host_services::SnapshotGitTransport;
using host_services::SnapshotHistoryRemote;
using host_services::SnapshotRemoteProbe;
using host_services::SnapshotTextMerger;

// The repository of a further binding of the account, for merge bases across generations.
struct RegisteredStore {
  SnapshotSyncBinding binding;
  std::shared_ptr<SnapshotGitStore> store;
};

struct SnapshotSyncServices {
  // By binding generation, highest first; one entry per binding.
  std::vector<RegisteredStore> stores;
  // The repository of the current binding.
  std::shared_ptr<SnapshotGitStore> git_store;
  std::shared_ptr<SnapshotGitTransport> transport;
  std::shared_ptr<SnapshotRemoteProbe> remote_probe;
  std::shared_ptr<SyncBaselineStore> baseline_store;
  std::shared_ptr<const SnapshotTextMerger> text_merger;
  // Absent unless set; operations that need it fail with "snapshot_remote_unavailable".
  std::shared_ptr<const SnapshotHistoryRemote> history_remote;
};

// The set with `history` as its history remote (any earlier one released).
SnapshotSyncServices with_history_remote(SnapshotSyncServices services,
                                         std::shared_ptr<const SnapshotHistoryRemote> history);

// The set with `store` registered for `binding`: an earlier entry of the same binding (all four
// fields equal) is replaced, and the list is sorted by generation, highest first, keeping the
// order of entries of equal generation.
SnapshotSyncServices register_git_store(SnapshotSyncServices services, SnapshotSyncBinding binding,
                                        std::shared_ptr<SnapshotGitStore> store);

}  // namespace corvane::membership_sync
