// The compact wire form of the account binding and the sync baseline, whose types (and stored
// canonical documents) belong to the state store: {"accountId","serviceOrigin","gitUri",
// "generation"} and {"binding","accepted","localProjectionDigest"}, keys in this order, no
// white space. The pending sync operation embeds them, and the binding's exact bytes name its
// local snapshot repository, so writing the same binding always gives the same bytes. Reading
// is the state store's reader (every key required, undeclared keys refused, the acceptance
// through its wire form). Pure functions; any thread.
#pragma once

#include <string>

#include "corvane/host_services/account/history_records.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/sync_records.hpp"

namespace corvane::json {

template <>
struct Encode<persistence::SnapshotSyncBinding> {
  static Status write(std::string& out, const persistence::SnapshotSyncBinding& binding) {
    return ObjectWriter(out)
        .field("accountId", binding.account_id)
        .field("serviceOrigin", binding.service_origin)
        .field("gitUri", binding.git_uri)
        .field("generation", binding.generation)
        .finish();
  }
};

template <>
struct Encode<persistence::SnapshotSyncBaseline> {
  static Status write(std::string& out, const persistence::SnapshotSyncBaseline& baseline) {
    return ObjectWriter(out)
        .field("binding", baseline.binding)
        .field("accepted", baseline.accepted)
        .field("localProjectionDigest", baseline.local_projection_digest)
        .finish();
  }
};

}  // namespace corvane::json

namespace corvane::host_services {

// The binding's compact text alone; its SHA-256 names the binding's local repository.
std::string binding_json(const persistence::SnapshotSyncBinding& binding);

}  // namespace corvane::host_services
