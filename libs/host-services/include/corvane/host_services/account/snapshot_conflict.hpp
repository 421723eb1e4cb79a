// The JSON form of one conflict of the three-way snapshot merge (a record of the sync
// contracts): {"path","pointer","kind"}, read in object or array form with every key required
// and no other key, the kind by name (also as a one-key object whose value is null or an empty
// object). Path and pointer are carried as they are, neither checked nor decoded. Pure
// functions; any thread.
#pragma once

#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/sync_contracts/conflicts.hpp"

namespace corvane::json {

template <>
struct Encode<sync_contracts::SnapshotConflict> {
  static Status write(std::string& out, const sync_contracts::SnapshotConflict& conflict);
};

template <>
struct Decode<sync_contracts::SnapshotConflict> {
  static Status read(Reader& reader, sync_contracts::SnapshotConflict& out);
};

}  // namespace corvane::json

namespace corvane::host_services {

using sync_contracts::SnapshotConflict;
using sync_contracts::SnapshotConflictKind;

}  // namespace corvane::host_services
