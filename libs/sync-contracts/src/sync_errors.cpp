/*
 * Turns baseline, Git, transfer and resolution errors into text codes, and sorts the output of a
 * refused push into a transfer error. Errors nest: a transfer error of kind Git returns the text
 * of the Git error inside it, which in turn may return that of a format error. When the inner
 * error is absent, a fixed text stands in for it.
 */
#include "corvane/sync_contracts/sync_errors.hpp"

namespace corvane::sync_contracts {

std::string_view code(SnapshotBaselineError error) {
  switch (error) {
    case SnapshotBaselineError::Invalid:
      return "snapshot_baseline_invalid";
    case SnapshotBaselineError::Stale:
      return "snapshot_baseline_stale";
    case SnapshotBaselineError::SyncBusy:
      return "snapshot_sync_busy";
    case SnapshotBaselineError::StorageUnavailable:
      return "snapshot_baseline_storage_unavailable";
  }
  // A value outside the enumerators reads as an invalid baseline, the same code as Invalid itself.
  return "snapshot_baseline_invalid";
}

std::string SnapshotGitError::text() const {
  switch (kind_) {
    case Kind::Busy:
      return "snapshot_git_busy";
    case Kind::Unavailable:
      return "snapshot_git_unavailable";
    case Kind::RepositoryInvalid:
      return "snapshot_git_repository_invalid";
    case Kind::RevisionInvalid:
      return "snapshot_git_revision_invalid";
    case Kind::TreeInvalid:
      return "snapshot_git_tree_invalid";
    case Kind::ResourceLimit:
      return "snapshot_git_resource_limit";
    case Kind::HeadChanged:
      return "snapshot_git_head_changed";
    case Kind::Cancelled:
      return "snapshot_git_cancelled";
    case Kind::Format:
      // With a format error present, its full text is the result. Without one, only the prefix is
      // returned, with nothing after the colon and space.
      return format_ ? format_->text() : std::string("invalid_snapshot: ");
  }
  return {};
}

std::string SnapshotGitTransferError::text() const {
  switch (kind_) {
    case Kind::Git:
      // For example, a Git error of kind HeadChanged inside a transfer error gives
      // "snapshot_git_head_changed", with no sign of the outer layer.
      return git_ ? git_->text() : std::string("snapshot_git_unavailable");
    case Kind::RemoteInvalid:
      return "snapshot_git_remote_invalid";
    case Kind::TransferBusy:
      return "snapshot_git_transfer_busy";
    case Kind::RemoteChanged:
      return "snapshot_git_remote_changed";
    case Kind::RemoteGenerationChanged:
      return "snapshot_git_remote_generation_changed";
    case Kind::PushRejected:
      return "snapshot_git_push_rejected";
    case Kind::SyncUploadDeferred:
      return "snapshot_sync_upload_deferred";
    case Kind::SyncCapacityExceeded:
      return "snapshot_sync_capacity_exceeded";
    case Kind::TransferUnavailable:
      return "snapshot_git_transfer_unavailable";
  }
  return {};
}

// Scans all the output before deciding, so the order in which the marker lines appear has no
// effect. Output with no known marker, including empty output, becomes PushRejected.
SnapshotGitTransferError classify_rejected_push(std::string_view output) {
  using Kind = SnapshotGitTransferError::Kind;
  bool capacity = false;
  bool deferred = false;
  bool busy = false;
  std::size_t start = 0;
  // The bound includes output.size(), where substr is still valid and gives an empty line. For
  // "a\n" the passes see "a" and then "", after which start is 3 and the loop ends.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // The whole line must equal the marker. A "remote: " prefix, a trailing space or a carriage
    // return prevents the match.
    capacity = capacity || line == "sync_capacity_rejected_before_publication";
    deferred = deferred || line == "sync_upload_deferred_before_publication";
    busy = busy || line == "sync_hook_admission_pending" || line == "sync_maintenance_busy";
    start = end + 1;
  }
  // A refusal for good outranks one that a later push may pass.
  if (capacity) return SnapshotGitTransferError(Kind::SyncCapacityExceeded);
  if (deferred) return SnapshotGitTransferError(Kind::SyncUploadDeferred);
  if (busy) return SnapshotGitTransferError(Kind::TransferBusy);
  return SnapshotGitTransferError(Kind::PushRejected);
}

std::string SnapshotResolutionError::text() const {
  switch (kind_) {
    case Kind::Format:
      // Same rule as the Format case of SnapshotGitError: the inner text if there is one, else the
      // bare prefix.
      return format_ ? format_->text() : std::string("invalid_snapshot: ");
    case Kind::UnknownConflict:
      return "snapshot_resolution_unknown_conflict";
    case Kind::Duplicate:
      return "snapshot_resolution_duplicate";
    case Kind::InvalidChoice:
      return "snapshot_resolution_invalid_choice";
    case Kind::UnresolvedMarkers:
      return "snapshot_resolution_unresolved_markers";
    case Kind::IncompatibleChoices:
      return "snapshot_resolution_incompatible_choices";
  }
  return {};
}

}  // namespace corvane::sync_contracts
