// AccountImportError: how the store side of an account snapshot import fails, from the first
// check of the driver to the commit of its rows. Each kind is reported under a fixed code, which
// the sync engine maps to what the user reads; the kinds carry no message. The import's own
// steps (capture, guard, preparation, publication, ...) fail with one of these kinds, with a
// step code of their own, or with the import failure as the sync engine receives it
// (`snapshot_import`, for the kinds that carry more than a code: a capture failure, the agents
// whose extensions are inactive). `to_snapshot_import_error` gives every kind in that form.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"
#include "corvane/sync_contracts/snapshot_import_errors.hpp"
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::lifecycle {

class AccountImportError {
 public:
  enum class Kind : std::uint8_t {
    busy,              // "busy"
    unfinished_work,   // "state_incomplete"
    state_failure,     // "state_failed"
    stale,             // "snapshot_import_stale": the local state moved under the import
    device_conflict,   // "snapshot_import_device_conflict"
    baseline,          // the baseline store's own code
    invalid_snapshot,  // "snapshot_invalid"
    stale_base,        // "snapshot_import_stale": the reviewed base is not the local state
    snapshot_format,   // the format error's text: the capture cannot be encoded or digested
    step,              // a code of one of the import's steps, unchanged
    snapshot_import,   // the import failure as reported to the sync engine, unchanged
  };

  explicit AccountImportError(Kind kind) : kind_(kind) {}
  static AccountImportError baseline(sync_contracts::SnapshotBaselineError error);
  static AccountImportError snapshot_format(snapshot_format::SnapshotFormatError error);
  static AccountImportError step(std::string code);
  static AccountImportError snapshot_import(sync_contracts::AccountImportError error);
  // A device conflict that names the entries of the agents' folders in the way.
  static AccountImportError device_conflict(std::vector<sync_contracts::EntryInTheWay> entries);

  // Busy for a busy store error, unfinished work for incomplete mutations, else state failure.
  static AccountImportError from_store_error(const persistence::StateStoreError& error);

  Kind kind() const { return kind_; }
  const std::optional<sync_contracts::SnapshotBaselineError>& baseline_error() const {
    return baseline_;
  }
  const std::optional<snapshot_format::SnapshotFormatError>& format_error() const {
    return format_;
  }
  const std::optional<sync_contracts::AccountImportError>& snapshot_import_error() const {
    return snapshot_import_;
  }
  // Those of a device conflict, where the import could tell them.
  const std::vector<sync_contracts::EntryInTheWay>& entries_in_the_way() const {
    return in_the_way_;
  }

  std::string code() const;

  friend bool operator==(const AccountImportError&, const AccountImportError&) = default;

 private:
  Kind kind_;
  std::optional<sync_contracts::SnapshotBaselineError> baseline_;
  std::optional<snapshot_format::SnapshotFormatError> format_;
  std::optional<sync_contracts::AccountImportError> snapshot_import_;
  std::string step_code_;
  std::vector<sync_contracts::EntryInTheWay> in_the_way_;
};

// The failure in the form the sync engine receives it: busy is a capture failure "busy",
// unfinished work "state_incomplete", the two stale kinds "snapshot_import_stale", a snapshot
// that cannot be encoded or digested a format failure, and a step code one of the import
// failure's own codes when it is one ("state_failed" otherwise).
sync_contracts::AccountImportError to_snapshot_import_error(const AccountImportError& error);

template <typename T>
using AccountImportResult = std::expected<T, AccountImportError>;

}  // namespace corvane::lifecycle
