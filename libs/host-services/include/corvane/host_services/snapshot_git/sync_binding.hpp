// The account binding of cloud sync, as the snapshot repositories need it: its fields, its
// compact JSON text (whose SHA-256 names the binding's local repository, so the same binding
// always gives the same bytes) and its shape check.
//
// Plain values; pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::host_services {

using sync_contracts::SnapshotBaselineError;

struct SnapshotSyncBinding {
  std::string account_id;
  std::string service_origin;
  std::string git_uri;
  std::uint64_t generation = 0;

  friend bool operator==(const SnapshotSyncBinding&, const SnapshotSyncBinding&) = default;

  // accountId of 64 lowercase hexadecimal digits and a generation other than 0; an https
  // service origin with a host and no path, and an https Git address ending in "/m-", the
  // first 32 digits of the account id and "/center-library.git", each at most 2,048 bytes
  // without white space, "#", "?", "@" or "\".
  std::expected<void, SnapshotBaselineError> validate() const;

  // Same account, service origin and Git address; the generation is not compared.
  bool same_target(const SnapshotSyncBinding& other) const;
};

// {"accountId":…,"serviceOrigin":…,"gitUri":…,"generation":…} with no white space.
std::string binding_json(const SnapshotSyncBinding& binding);

// The record readers (object or array form, undeclared keys refused) and writer.
json::Status read_json(json::Reader& reader, SnapshotSyncBinding& out);
json::Status write_json(std::string& out, const SnapshotSyncBinding& binding);

}  // namespace corvane::host_services
