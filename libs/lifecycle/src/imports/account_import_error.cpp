/*
 * Builds the errors an account import works with and translates them for callers, either into a
 * code string or into the sync_contracts error. Each factory sets a kind together with the detail
 * that belongs to it, and both translations switch on the kind and fall back to a fixed value when
 * the detail is absent. A new kind needs a case in both switches, or it ends up as a plain state
 * failure.
 */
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

// The code is kept as given: code() returns it unchanged, and to_snapshot_import_error() later
// compares it with the public codes.
AccountImportError AccountImportError::step(std::string code) {
  AccountImportError result(Kind::step);
  result.step_code_ = std::move(code);
  return result;
}

AccountImportError AccountImportError::snapshot_import(sync_contracts::AccountImportError error) {
  AccountImportError result(Kind::snapshot_import);
  result.snapshot_import_ = std::move(error);
  return result;
}

AccountImportError AccountImportError::device_conflict(
    std::vector<sync_contracts::EntryInTheWay> entries) {
  AccountImportError result(Kind::device_conflict);
  result.in_the_way_ = std::move(entries);
  return result;
}

// Busy is asked first and unfinished work second; whatever else the store reports becomes a state
// failure, without its detail.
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
    // Both stale kinds share one code, so a caller that has to tell them apart must look at the
    // kind.
    case Kind::stale_base:
      return "snapshot_import_stale";
    case Kind::device_conflict:
      return "snapshot_import_device_conflict";
    case Kind::baseline:
      // An error built with the bare kind has no baseline detail and reads as Invalid; the public
      // translation uses the same fallback.
      return std::string(
          sync_contracts::code(baseline_.value_or(sync_contracts::SnapshotBaselineError::Invalid)));
    case Kind::invalid_snapshot:
      return "snapshot_invalid";
    case Kind::snapshot_format:
      return format_ ? format_->text() : "snapshot_invalid";
    case Kind::step:
      return step_code_;
    case Kind::snapshot_import:
      return snapshot_import_ ? std::string(snapshot_import_->code()) : "state_failed";
  }
  // Reached only if the kind matches no case above.
  return "state_failed";
}

sync_contracts::AccountImportError to_snapshot_import_error(const AccountImportError& error) {
  using Public = sync_contracts::AccountImportError;
  using PublicKind = Public::Kind;
  switch (error.kind()) {
    case Kind::busy:
      return Public::capture(sync_contracts::SnapshotCaptureError{
          .kind = sync_contracts::SnapshotCaptureError::Kind::Busy});
    case Kind::unfinished_work:
      return Public(PublicKind::StateIncomplete);
    case Kind::state_failure:
      return Public(PublicKind::StateFailed);
    case Kind::stale:
    case Kind::stale_base:
      return Public(PublicKind::Stale);
    case Kind::device_conflict:
      // The entries are passed on when there are some; an empty list gives the bare kind.
      if (!error.entries_in_the_way().empty()) {
        return Public::device_conflict(error.entries_in_the_way());
      }
      return Public(PublicKind::DeviceConflict);
    case Kind::baseline:
      return Public::baseline(
          error.baseline_error().value_or(sync_contracts::SnapshotBaselineError::Invalid));
    case Kind::invalid_snapshot:
      return Public::capture(sync_contracts::SnapshotCaptureError{
          .kind = sync_contracts::SnapshotCaptureError::Kind::Invalid});
    case Kind::snapshot_format:
      return Public::format(error.format_error().value_or(
          snapshot_format::SnapshotFormatError::invalid(std::string_view("invalid_json"))));
    case Kind::step: {
      const std::string code = error.code();
      // A step error carries only text, so each candidate kind is asked for its own code and the
      // first match wins. This needs no second table of codes, but a public kind left out of the
      // list ends as StateFailed even if its code is equal.
      for (PublicKind kind : {PublicKind::AgentOriginalRestoreRequired, PublicKind::DeviceConflict,
                              PublicKind::SourceOperationsUnavailable, PublicKind::Stale,
                              PublicKind::SourceMappingConflict, PublicKind::StateIncomplete}) {
        if (Public(kind).code() == code) return Public(kind);
      }
      // The step code names no extensions, hence the empty list.
      if (code == "agent_extension_inactive") return Public::agent_extensions_inactive({});
      return Public(PublicKind::StateFailed);
    }
    case Kind::snapshot_import:
      // Without the wrapped error this leaves the switch and becomes StateFailed, in line with the
      // "state_failed" that code() gives.
      if (error.snapshot_import_error()) return *error.snapshot_import_error();
      break;
  }
  return Public(PublicKind::StateFailed);
}

}  // namespace corvane::lifecycle
