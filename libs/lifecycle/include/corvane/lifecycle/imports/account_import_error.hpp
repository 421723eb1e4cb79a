// AccountImportError: how the store side of an account snapshot import fails, from the first
// check of the driver to the commit of its rows. Each kind is reported under a fixed code, which
// the sync engine maps to what the user reads; the kinds carry no message. The import's own
// steps (capture, guard, preparation, publication, ...) fail with one of these kinds or with a
// step code of their own. Plain value; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/persistence/db/state_store_error.hpp"
#include "corvane/snapshot_format/snapshot_format_error.hpp"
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
  };

  explicit AccountImportError(Kind kind) : kind_(kind) {}
  static AccountImportError baseline(sync_contracts::SnapshotBaselineError error);
  static AccountImportError snapshot_format(snapshot_format::SnapshotFormatError error);
  static AccountImportError step(std::string code);

  // Busy for a busy store error, unfinished work for incomplete mutations, else state failure.
  static AccountImportError from_store_error(const persistence::StateStoreError& error);

  Kind kind() const { return kind_; }
  const std::optional<sync_contracts::SnapshotBaselineError>& baseline_error() const {
    return baseline_;
  }
  const std::optional<snapshot_format::SnapshotFormatError>& format_error() const {
    return format_;
  }

  std::string code() const;

  friend bool operator==(const AccountImportError&, const AccountImportError&) = default;

 private:
  Kind kind_;
  std::optional<sync_contracts::SnapshotBaselineError> baseline_;
  std::optional<snapshot_format::SnapshotFormatError> format_;
  std::string step_code_;
};

template <typename T>
using AccountImportResult = std::expected<T, AccountImportError>;

}  // namespace corvane::lifecycle
