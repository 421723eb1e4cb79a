// The compact wire form of the account binding and the sync baseline (records of the sync
// contracts): {"accountId","serviceOrigin","gitUri","generation"} and
// {"binding","accepted","localProjectionDigest"}, keys in this order, no white space. The
// pending sync operation embeds them, and the binding's exact bytes name its local snapshot
// repository, so writing the same binding always gives the same bytes. Reading is the state
// store's reader (every key required, undeclared keys refused, the acceptance through its wire
// form). Pure functions; any thread.
#pragma once

#include <string>

#include "corvane/host_services/account/history_records.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/persistence/records/sync_records.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::json {

template <>
struct Encode<sync_contracts::SnapshotSyncBinding> {
  static Status write(std::string& out, const sync_contracts::SnapshotSyncBinding& binding) {
    return ObjectWriter(out)
        .field("accountId", binding.account_id)
        .field("serviceOrigin", binding.service_origin)
        .field("gitUri", binding.git_uri)
        .field("generation", binding.generation)
        .finish();
  }
};

template <>
struct Decode<sync_contracts::SnapshotSyncBinding> {
  static Status read(Reader& reader, sync_contracts::SnapshotSyncBinding& out) {
    return persistence::read_json(reader, out);
  }
};

template <>
struct Encode<sync_contracts::SnapshotSyncBaseline> {
  static Status write(std::string& out, const sync_contracts::SnapshotSyncBaseline& baseline) {
    return ObjectWriter(out)
        .field("binding", baseline.binding)
        .field("accepted", baseline.accepted)
        .field("localProjectionDigest", baseline.local_projection_digest)
        .finish();
  }
};

template <>
struct Decode<sync_contracts::SnapshotSyncBaseline> {
  static Status read(Reader& reader, sync_contracts::SnapshotSyncBaseline& out) {
    return persistence::read_json(reader, out);
  }
};

}  // namespace corvane::json
