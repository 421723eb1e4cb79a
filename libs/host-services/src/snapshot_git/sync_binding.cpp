#include "corvane/host_services/snapshot_git/sync_binding.hpp"

namespace corvane::host_services {

std::string binding_json(const SnapshotSyncBinding& binding) {
  // A binding holds no path, so writing it cannot fail.
  return json::to_record_text(binding).value_or(std::string());
}

}  // namespace corvane::host_services
