// The user-interface contributions' operation: the background account synchronisation started
// with the shell's notifier, so that its passes can tell the page what changed.
#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::bootstrap {

std::expected<void, ServiceError> DesktopRuntime::ui_contributions(
    std::shared_ptr<RuntimeNotifier> notifier) const {
  return start_account_sync_worker(std::move(notifier));
}

}  // namespace corvane::bootstrap
