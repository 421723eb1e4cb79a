// The user-interface contributions' operation: the shell's notifier handed to the runtime, once,
// under a lease, so that background work started for the page can tell it what changed.
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::bootstrap {

std::expected<void, ServiceError> DesktopRuntime::ui_contributions(
    std::shared_ptr<RuntimeNotifier> notifier) const {
  auto lease = CORVANE_TRY(acquire_runtime_lease(members_.leases));
  // This build has no account synchronisation yet, so no background worker holds the lease:
  // the notifier waits here for one.
  members_.account_sync->begin(std::move(notifier));
  return {};
}

}  // namespace corvane::bootstrap
