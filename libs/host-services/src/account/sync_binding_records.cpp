#include "corvane/host_services/account/sync_binding_records.hpp"

namespace corvane::host_services {

std::string binding_json(const persistence::SnapshotSyncBinding& binding) {
  // A binding has no path field, so writing it cannot fail.
  return json::to_record_text(binding).value_or(std::string());
}

}  // namespace corvane::host_services
