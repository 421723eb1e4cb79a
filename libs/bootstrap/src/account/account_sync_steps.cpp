#include "corvane/bootstrap/account/account_sync_steps.hpp"

#include "corvane/bootstrap/runtime/desktop_runtime.hpp"

namespace corvane::bootstrap {

std::expected<host_services::SnapshotSyncReport, ServiceError> synchronize_step(
    const DesktopRuntime& /*runtime*/, AccountSyncFrame& /*frame*/) {
  // The synchronisation pass itself is not in this build yet.
  return std::unexpected(ServiceError::coded(
      "internal", "The account synchronization pass is not available in this build"));
}

}  // namespace corvane::bootstrap
