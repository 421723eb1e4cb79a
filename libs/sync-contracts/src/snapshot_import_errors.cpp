/*
 * Gives snapshot capture and account import errors their text codes, and builds the import errors
 * that carry details. A factory stores a kind together with the payload that belongs to it, and
 * the accessors later look the payload up by its type. An import error that wraps a capture or
 * baseline error reports the inner error's code, so the caller sees the more exact cause.
 */
#include "corvane/sync_contracts/snapshot_import_errors.hpp"

#include <utility>

namespace corvane::sync_contracts {

std::string_view SnapshotCaptureError::code() const {
  switch (kind) {
    case Kind::Busy:
      return "busy";
    case Kind::RecoveryRequired:
      return "state_incomplete";
    case Kind::Failed:
      return "state_failed";
    case Kind::ContentUnavailable:
      return "snapshot_content_unavailable";
    case Kind::ContentNotSaved:
      return "snapshot_content_not_saved";
    case Kind::SourceConfigurationUnavailable:
      return "snapshot_source_configuration_unavailable";
    case Kind::Invalid:
      return "snapshot_invalid";
  }
  // Reached only when kind holds a value outside the listed enumerators. The switch has no default
  // label, which lets a compiler warn when a new enumerator lacks a case.
  return "state_failed";
}

// The kind and payload type must stay paired as here, because code() picks its branch by kind and
// then reads the payload.
AccountImportError AccountImportError::capture(SnapshotCaptureError error) {
  return AccountImportError(Kind::Capture, std::move(error));
}

AccountImportError AccountImportError::baseline(SnapshotBaselineError error) {
  return AccountImportError(Kind::Baseline, error);
}

AccountImportError AccountImportError::agent_extensions_inactive(
    std::vector<std::string> agent_ids) {
  return AccountImportError(Kind::AgentExtensionsInactive, std::move(agent_ids));
}

AccountImportError AccountImportError::format(SnapshotFormatError error) {
  return AccountImportError(Kind::Format, std::move(error));
}

AccountImportError AccountImportError::device_conflict(std::vector<EntryInTheWay> entries) {
  return AccountImportError(Kind::DeviceConflict, std::move(entries));
}

// Any other payload yields a shared empty list, so callers may loop without checking the kind
// first. A list taken from the payload is a reference into this error and must not outlive it.
const std::vector<EntryInTheWay>& AccountImportError::entries_in_the_way() const {
  static const std::vector<EntryInTheWay> none;
  const auto* entries = std::get_if<std::vector<EntryInTheWay>>(&payload_);
  return entries ? *entries : none;
}

const std::vector<std::string>& AccountImportError::agent_ids() const {
  static const std::vector<std::string> none;
  const auto* ids = std::get_if<std::vector<std::string>>(&payload_);
  return ids ? *ids : none;
}

std::string_view AccountImportError::code() const {
  switch (kind_) {
    case Kind::Capture:
      // A wrapped Busy error comes out as "busy"; the fallback covers a Capture kind that has no
      // capture payload.
      return capture_error() ? capture_error()->code() : std::string_view("state_failed");
    case Kind::AgentOriginalRestoreRequired:
      return "agent_original_restore_required";
    case Kind::Baseline:
      // The namespace must be spelled out: inside this member, a bare code would find the member
      // function and hide the free one.
      return sync_contracts::code(baseline_error() ? *baseline_error()
                                                   : SnapshotBaselineError::Invalid);
    case Kind::AgentExtensionsInactive:
      return "agent_extension_inactive";
    case Kind::DeviceConflict:
      return "snapshot_import_device_conflict";
    case Kind::SourceOperationsUnavailable:
      return "snapshot_import_source_operations_unavailable";
    case Kind::Stale:
      return "snapshot_import_stale";
    case Kind::SourceMappingConflict:
      return "snapshot_import_source_mapping_conflict";
    case Kind::StateFailed:
      return "state_failed";
    case Kind::StateIncomplete:
      return "state_incomplete";
    case Kind::Format:
      return "snapshot_invalid";
  }
  return "state_failed";
}

}  // namespace corvane::sync_contracts
