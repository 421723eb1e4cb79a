/*
 * Pins the texts of the baseline, Git, transfer and resolution errors of snapshot sync. Baseline
 * errors are plain enumerators read through the free function code(), while the other three are
 * classes with text() that can also wrap another error. The tests cover the plain kinds by table
 * and the wrapping ones by building nested errors, where the innermost text has to surface and
 * format_error() has to find a format error at whatever depth shown here.
 */
#include "corvane/sync_contracts/sync_errors.hpp"

#include <gtest/gtest.h>

namespace corvane::sync_contracts {
namespace sync_errors_test {

TEST(SyncErrors, BaselineCodes) {
  EXPECT_EQ(code(SnapshotBaselineError::Invalid), "snapshot_baseline_invalid");
  EXPECT_EQ(code(SnapshotBaselineError::Stale), "snapshot_baseline_stale");
  EXPECT_EQ(code(SnapshotBaselineError::SyncBusy), "snapshot_sync_busy");
  EXPECT_EQ(code(SnapshotBaselineError::StorageUnavailable),
            "snapshot_baseline_storage_unavailable");
}

// A wrapper adds nothing to the text, so callers see the same string whether an error arrives
// directly or through a wrapper.
TEST(SyncErrors, WrappingKindsShowTheWrappedTextWithoutPrefix) {
  auto transfer =
      SnapshotGitTransferError::git(SnapshotGitError(SnapshotGitError::Kind::RevisionInvalid));
  EXPECT_EQ(transfer.text(), "snapshot_git_revision_invalid");
  // The wrapped Git error is of a plain kind, so there is no format error to point to and the
  // result is null.
  EXPECT_EQ(transfer.format_error(), nullptr);

  // Unlike a fixed code, the text of an invalid format keeps its detail after "invalid_snapshot:
  // ".
  auto resolution =
      SnapshotResolutionError::format(SnapshotFormatError::invalid("unknown_snapshot_file"));
  EXPECT_EQ(resolution.text(), "invalid_snapshot: unknown_snapshot_file");
  ASSERT_NE(resolution.format_error(), nullptr);

  // Two levels deep: a format error inside a Git error inside a transfer error. Both text() and
  // format_error() must look through the Git error in the middle.
  auto nested = SnapshotGitTransferError::git(
      SnapshotGitError::format(SnapshotFormatError::text_merge_unavailable()));
  EXPECT_EQ(nested.text(), "snapshot_text_merge_unavailable");
  ASSERT_NE(nested.format_error(), nullptr);
}

TEST(SyncErrors, EveryOwnKindHasItsCode) {
  using G = SnapshotGitError::Kind;
  // Only kinds that can be built from the enumerator alone are listed; the wrapping ones need an
  // inner error and are tested above.
  const std::pair<G, const char*> git[] = {
      {G::Busy, "snapshot_git_busy"},
      {G::Unavailable, "snapshot_git_unavailable"},
      {G::RepositoryInvalid, "snapshot_git_repository_invalid"},
      {G::RevisionInvalid, "snapshot_git_revision_invalid"},
      {G::TreeInvalid, "snapshot_git_tree_invalid"},
      {G::ResourceLimit, "snapshot_git_resource_limit"},
      {G::HeadChanged, "snapshot_git_head_changed"},
      {G::Cancelled, "snapshot_git_cancelled"},
  };
  for (const auto& [kind, text] : git) EXPECT_EQ(SnapshotGitError(kind).text(), text);

  using T = SnapshotGitTransferError::Kind;
  // The prefixes are mixed on purpose of the contract: the two SyncUpload and SyncCapacity kinds
  // begin with "snapshot_sync_", the others with "snapshot_git_".
  const std::pair<T, const char*> transfer[] = {
      {T::RemoteInvalid, "snapshot_git_remote_invalid"},
      {T::TransferBusy, "snapshot_git_transfer_busy"},
      {T::RemoteChanged, "snapshot_git_remote_changed"},
      {T::RemoteGenerationChanged, "snapshot_git_remote_generation_changed"},
      {T::PushRejected, "snapshot_git_push_rejected"},
      {T::SyncUploadDeferred, "snapshot_sync_upload_deferred"},
      {T::SyncCapacityExceeded, "snapshot_sync_capacity_exceeded"},
      {T::TransferUnavailable, "snapshot_git_transfer_unavailable"},
  };
  for (const auto& [kind, text] : transfer) EXPECT_EQ(SnapshotGitTransferError(kind).text(), text);

  using R = SnapshotResolutionError::Kind;
  const std::pair<R, const char*> resolution[] = {
      {R::UnknownConflict, "snapshot_resolution_unknown_conflict"},
      {R::Duplicate, "snapshot_resolution_duplicate"},
      {R::InvalidChoice, "snapshot_resolution_invalid_choice"},
      {R::UnresolvedMarkers, "snapshot_resolution_unresolved_markers"},
      {R::IncompatibleChoices, "snapshot_resolution_incompatible_choices"},
  };
  for (const auto& [kind, text] : resolution) EXPECT_EQ(SnapshotResolutionError(kind).text(), text);
}

}  // namespace sync_errors_test
}  // namespace corvane::sync_contracts
