/*
 * Prepares the restore of an earlier cloud version as a new commit. lookup_restore_version finds
 * the version and checks that it belongs to the bound account and generation,
 * fetch_history_version_files brings its tree into the Git store and reads it, and
 * commit_history_restore_candidate writes the commit, after a protection commit of the local state
 * if asked. The files are checked against the version's digest both after the fetch and before the
 * commit.
 */
#include "corvane/membership_sync/history/history_candidate.hpp"

#include <algorithm>
#include <vector>

#include "corvane/base/try.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

using RemoteKind = SnapshotRemoteError::Kind;

// Keeps a commit from naming the same parent twice, as when the local revision is also the cloud
// revision.
void append_unless_present(std::vector<std::string>& parents, const std::string& revision) {
  if (std::find(parents.begin(), parents.end(), revision) == parents.end()) {
    parents.push_back(revision);
  }
}

// The files are exactly the version's, and a valid snapshot.
SyncResult<void> check_version_files(const SnapshotFiles& files,
                                     const SnapshotHistoryLookup& lookup) {
  if (snapshot_format::snapshot_digest(files) != lookup.version.snapshot_digest) {
    return sync_failure(SnapshotSyncError::Kind::RemoteContentMismatch);
  }
  CORVANE_TRY(snapshot_format::decode_snapshot(files));
  return {};
}

}  // namespace

SyncResult<SnapshotHistoryLookup> lookup_restore_version(const SnapshotSyncBinding& cloud,
                                                         const SyncCredential& identity,
                                                         const SnapshotHistoryRemote* history,
                                                         std::string_view revision) {
  // Compared before the lookup, so the access token of one account is not sent with a request for
  // another.
  if (identity.account_id != cloud.account_id) return remote_failure(RemoteKind::BindingMismatch);
  if (history == nullptr) return remote_failure(RemoteKind::Unavailable);
  SnapshotHistoryLookup lookup = CORVANE_TRY(
      history->lookup_history_version(cloud.account_id, identity.access_token.view(), revision));
  if (auto verified =
          sync_contracts::verify_history_version_response(lookup, cloud.account_id, revision);
      !verified) {
    return remote_failure(verified.error() == sync_contracts::HistoryAnswerError::BindingMismatch
                              ? RemoteKind::BindingMismatch
                              : RemoteKind::ResponseInvalid);
  }
  if (lookup.generation != cloud.generation) return remote_failure(RemoteKind::GenerationChanged);
  return lookup;
}

SyncResult<SnapshotFiles> fetch_history_version_files(SnapshotSyncServices& services,
                                                      const SnapshotRemoteAccess& access,
                                                      const SyncCredential& identity,
                                                      const SnapshotHistoryLookup& lookup) {
  const std::string& revision = lookup.version.revision;
  const std::string fetched =
      CORVANE_TRY(services.transport->fetch_remote(access, identity, revision));
  // The fetch reports the revision it got; a different one counts as a changed remote, and no tree
  // is read.
  if (fetched != revision) {
    return std::unexpected(
        SnapshotSyncError(SnapshotGitTransferError(SnapshotGitTransferError::Kind::RemoteChanged)));
  }
  SnapshotFiles files = CORVANE_TRY(services.git_store->read_snapshot_tree(revision));
  CORVANE_TRY(check_version_files(files, lookup));
  return files;
}

// With cloud revision A, local revision B and restored version C, protection writes P with parents
// A and B, then the candidate with parents P and C. Without protection the candidate's parents are
// A and C, or just A when C is A.
SyncResult<HistoryRestoreCandidate> commit_history_restore_candidate(
    SnapshotGitStore& store, const HistoryRestoreBase& base, const SnapshotHistoryLookup& lookup,
    const SnapshotFiles& files, bool protect_local, std::int64_t time) {
  CORVANE_TRY(check_version_files(files, lookup));
  HistoryRestoreCandidate out;
  std::vector<std::string> parents{base.cloud_revision};
  if (protect_local) {
    const SnapshotFiles local = CORVANE_TRY(store.read_snapshot_tree(base.local_revision));
    // The tree stored under the local revision must have the digest of the base, or the protection
    // commit would hold some other state.
    if (snapshot_format::snapshot_digest(local) != base.local_digest) {
      return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
    }
    append_unless_present(parents, base.local_revision);
    std::string protection = CORVANE_TRY(store.write_snapshot_commit(
        local, parents, {std::string(k_history_protection_message), time}));
    // Copied here before the move below. A and B can be dropped from the list because they stay
    // reachable as parents of the protection commit.
    parents = {protection};
    out.protected_revision = std::move(protection);
  }
  append_unless_present(parents, lookup.version.revision);
  out.candidate = CORVANE_TRY(
      store.write_snapshot_commit(files, parents, {std::string(k_history_restore_message), time}));
  return out;
}

}  // namespace corvane::membership_sync
