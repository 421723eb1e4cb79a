// What a snapshot import is given: the snapshot to make the library equal to, the digest of the
// local state the user reviewed, for every saved source of the snapshot how it is restored on
// this device, and the snapshot's own digest when the caller has it already. A cloud sync adds the
// baseline the import makes current and the files it was received as.
// `verify_import_source_resolutions` is the import's first check, before anything is locked.
//
// Plain values and a pure function; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "corvane/json/value.hpp"
#include "corvane/lifecycle/imports/account_import_error.hpp"
#include "corvane/snapshot_format/portable_snapshot.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"
#include "corvane/sync_contracts/sync_identity.hpp"

namespace corvane::lifecycle {

// The codes of the resolution check, travelling as an invalid snapshot.
inline constexpr std::string_view k_incomplete_source_resolution = "incomplete_source_resolution";
inline constexpr std::string_view k_invalid_source_resolution = "invalid_source_resolution";
// The identity a deferred source resolves to: this prefix and its source key. Also the provider
// key and locator it is stored under.
inline constexpr std::string_view k_portable_source_prefix = "portable:";

// A source the provider restored for this device.
struct RestoredSourceConfiguration {
  std::string provider_key;
  std::string locator;
  json::Value provider_state;
  json::Value metadata;

  friend bool operator==(const RestoredSourceConfiguration&,
                         const RestoredSourceConfiguration&) = default;
};

// How one saved source of the snapshot is imported: restored, or kept in its portable form only
// with the code of why it could not be restored now.
struct PreparedSourceConfiguration {
  struct Deferred {
    std::string code;
    friend bool operator==(const Deferred&, const Deferred&) = default;
  };

  std::variant<RestoredSourceConfiguration, Deferred> value;

  const RestoredSourceConfiguration* if_resolved() const {
    return std::get_if<RestoredSourceConfiguration>(&value);
  }
  const Deferred* if_deferred() const { return std::get_if<Deferred>(&value); }

  friend bool operator==(const PreparedSourceConfiguration&,
                         const PreparedSourceConfiguration&) = default;
};

struct AccountImportRequest {
  // 64 lower-case hex digits: the snapshot digest of the local state the user reviewed.
  std::string reviewed_local_digest;
  snapshot_format::AccountSnapshot target;
  // By source key; exactly the keys of the target's sources.
  std::map<std::string, PreparedSourceConfiguration> resolutions;
  // The target's snapshot digest, when the caller has just computed it from this very target
  // (a backup's preview): the plan takes it instead of digesting the whole target once more.
  // The commit still checks the rows it wrote against it, so a digest that is not the target's
  // fails the import and rolls it back.
  std::optional<std::string> target_digest;
};

// An import received through cloud sync, with the baseline it makes current when it commits.
struct SyncImportRequest {
  AccountImportRequest request;
  // Its accepted snapshot digest is that of `files`, its local projection digest that of the
  // request's target encoded.
  sync_contracts::SnapshotSyncBaseline baseline;
  // The baseline the caller expects to replace.
  std::optional<sync_contracts::SnapshotSyncBaseline> previous_baseline;
  snapshot_format::SnapshotFiles files;
};

// The target is a valid snapshot; the resolutions name exactly its sources, each well formed
// (a restored state and metadata are objects with an integer "version" from 1 to 4294967295
// and at most 65536 bytes of compact JSON; a deferral code is neither empty nor holds a
// control character); and no two name the same source of this device. The first broken rule
// is reported: a format failure ("incomplete_source_resolution", "invalid_source_resolution"
// or the validation's code) or SourceMappingConflict.
AccountImportResult<void> verify_import_source_resolutions(const AccountImportRequest& request);

}  // namespace corvane::lifecycle
