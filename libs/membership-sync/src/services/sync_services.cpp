/*
 * Builds changed copies of the service set: the services come in by value and are returned, so the
 * caller's own set stays as it was unless moved in.
 */
#include "corvane/membership_sync/services/sync_services.hpp"

#include <algorithm>

namespace corvane::membership_sync {

SnapshotSyncServices with_history_remote(SnapshotSyncServices services,
                                         std::shared_ptr<const SnapshotHistoryRemote> history) {
  services.history_remote = std::move(history);
  return services;
}

SnapshotSyncServices register_git_store(SnapshotSyncServices services, SnapshotSyncBinding binding,
                                        std::shared_ptr<SnapshotGitStore> store) {
  // An entry with an equal binding is removed first, so registering again replaces its store.
  std::erase_if(services.stores,
                [&](const RegisteredStore& entry) { return entry.binding == binding; });
  services.stores.push_back(RegisteredStore{std::move(binding), std::move(store)});
  // Generations 2, 4, 3 become 4, 3, 2.
  std::stable_sort(services.stores.begin(), services.stores.end(),
                   [](const RegisteredStore& a, const RegisteredStore& b) {
                     return a.binding.generation > b.binding.generation;
                   });
  return services;
}

}  // namespace corvane::membership_sync
