#include "corvane/lifecycle/imports/account_import_error.hpp"

#include <utility>

namespace corvane::lifecycle {

AccountImportError AccountImportError::baseline(sync_contracts::SnapshotBaselineError error) {
  AccountImportError result(Kind::baseline);
  result.baseline_ = error;
  return result;
}

AccountImportError AccountImportError::snapshot_format(snapshot_format::SnapshotFormatError error) {
  AccountImportError result(Kind::snapshot_format);
  result.format_ = std::move(error);
  return result;
}

AccountImportError AccountImportError::step(std::string code) {
  AccountImportError result(Kind::step);
  result.step_code_ = std::move(code);
  return result;
}

AccountImportError AccountImportError::from_store_error(const persistence::StateStoreError& error) {
  if (error.is_busy()) return AccountImportError(Kind::busy);
  if (error.kind() == persistence::StateStoreError::Kind::incomplete_mutations) {
    return AccountImportError(Kind::unfinished_work);
  }
  return AccountImportError(Kind::state_failure);
}

std::string AccountImportError::code() const {
  switch (kind_) {
    case Kind::busy:
      return "busy";
    case Kind::unfinished_work:
      return "state_incomplete";
    case Kind::state_failure:
      return "state_failed";
    case Kind::stale:
    case Kind::stale_base:
      return "snapshot_import_stale";
    case Kind::device_conflict:
      return "snapshot_import_device_conflict";
    case Kind::baseline:
      return std::string(
          sync_contracts::code(baseline_.value_or(sync_contracts::SnapshotBaselineError::Invalid)));
    case Kind::invalid_snapshot:
      return "snapshot_invalid";
    case Kind::snapshot_format:
      return format_ ? format_->text() : "snapshot_invalid";
    case Kind::step:
      return step_code_;
  }
  return "state_failed";
}

}  // namespace corvane::lifecycle
