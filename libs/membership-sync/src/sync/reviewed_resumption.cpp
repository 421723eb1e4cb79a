/*
 * Picks up a reviewed operation that was recorded as pending but not finished. The stored baseline
 * tells whether another pass completed it or its import was interrupted; otherwise the git remote
 * and the cloud are observed to decide whether its candidate can still be published. The answer is
 * nothing to resume, a finished outcome, or an application whose files the caller must import.
 * Publication may be repeated, because a candidate the cloud already contains is not pushed again.
 */
#include "corvane/membership_sync/sync/reviewed_resumption.hpp"

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

using RemoteKind = SnapshotRemoteError::Kind;
using sync_contracts::SnapshotHistoryLookup;

SnapshotRemoteAccess access_of(const SnapshotSyncBinding& binding) {
  return SnapshotRemoteAccess{binding.account_id, binding.git_uri,
                              std::string(sync_contracts::k_main_branch), binding.generation};
}

// The content digest of the local state the record's operation was prepared from.
SyncResult<std::string> local_revision_digest(SnapshotGitStore& store,
                                              const SnapshotPendingSync& pending) {
  const SnapshotFiles files = CORVANE_TRY(store.read_snapshot_tree(pending.local_revision.text()));
  return snapshot_format::snapshot_digest(files);
}

// The history service's answer for `revision`, checked to belong to the account that asked.
SyncResult<SnapshotHistoryLookup> look_up_version(const SnapshotSyncServices& services,
                                                  const SyncCredential& credential,
                                                  const std::string& revision) {
  // The history service is optional; its absence is an ordinary remote failure rather than a
  // precondition.
  if (!services.history_remote) return remote_failure(RemoteKind::Unavailable);
  auto lookup = services.history_remote->lookup_history_version(
      credential.account_id, credential.access_token.view(), revision);
  if (!lookup) return std::unexpected(SnapshotSyncError(std::move(lookup.error())));
  if (auto verified =
          sync_contracts::verify_history_version_response(*lookup, credential.account_id, revision);
      !verified) {
    // An answer for a different binding is kept apart from one that is merely malformed, so
    // callers can tell the two.
    return remote_failure(verified.error() == sync_contracts::HistoryAnswerError::BindingMismatch
                              ? RemoteKind::BindingMismatch
                              : RemoteKind::ResponseInvalid);
  }
  return std::move(*lookup);
}

// The history version a restore chose must still be retained exactly as it was chosen.
SyncResult<void> check_selected_version(const SnapshotSyncServices& services,
                                        const SnapshotPendingSync& pending,
                                        const SyncCredential& credential,
                                        const SnapshotHistoryLookup& selected) {
  const SnapshotHistoryLookup found =
      CORVANE_TRY(look_up_version(services, credential, selected.version.revision));
  // The revision alone is not enough: the generation, the content digest and the acceptance time
  // must also match what was chosen.
  if (found.generation != pending.binding.generation ||
      found.version.snapshot_digest != selected.version.snapshot_digest ||
      found.version.accepted_at_unix_micros != selected.version.accepted_at_unix_micros) {
    return remote_failure(RemoteKind::HistoryVersionUnavailable);
  }
  return {};
}

}  // namespace

// Checks that the cloud version named as protection really holds the local state the operation
// started from. Other kinds of protection pass unexamined here.
SyncResult<void> verify_saved_cloud_protection(SnapshotSyncServices& services,
                                               const SnapshotPendingSync& pending,
                                               const SyncCredential& credential,
                                               const SnapshotReviewedSyncIntent& intent) {
  const auto* cloud = std::get_if<sync_contracts::SnapshotPendingProtection::CloudVersion>(
      &intent.protection.protection);
  if (cloud == nullptr) return {};
  const SnapshotHistoryLookup found =
      CORVANE_TRY(look_up_version(services, credential, cloud->protected_revision));
  // A version found under another generation does not count as protection for this binding.
  if (found.generation != pending.binding.generation) {
    return sync_failure(SnapshotSyncError::Kind::SavedProtectionUnavailable);
  }
  // Compares content rather than revisions: the local commit and the protected cloud version may
  // be different revisions of the same files.
  if (CORVANE_TRY(local_revision_digest(*services.git_store, pending)) !=
      found.version.snapshot_digest) {
    return sync_failure(SnapshotSyncError::Kind::SavedProtectionUnavailable);
  }
  return {};
}

// Publishes the candidate if needed, waits for the cloud's acceptance and returns the files to
// import. The caller must have checked that the cloud is at the candidate or at the expected
// remote.
SyncResult<ReviewedResumption> continue_reviewed_publication(SnapshotSyncServices& services,
                                                             const SnapshotPendingSync& pending,
                                                             const SyncCredential& credential,
                                                             const SnapshotRemoteAccess& access,
                                                             const std::string& cloud_revision) {
  SnapshotGitStore& store = *services.git_store;
  const std::string& candidate = pending.candidate.text();
  SnapshotFiles files = CORVANE_TRY(store.read_snapshot_tree(candidate));

  // A cloud already at the candidate means an earlier push arrived, so confirmation follows
  // directly.
  if (cloud_revision != candidate) {
    auto since = services.remote_probe->observe_cloud_head_since(
        access, credential.access_token.view(), candidate);
    if (!since) return std::unexpected(SnapshotSyncError(std::move(since.error())));
    // The head is observed again relative to the candidate; if it now is the candidate, the push
    // is skipped as well.
    const bool contained = since->head && since->head->revision == candidate;
    if (!contained) {
      // Checked just before the push, since a restore must not publish a version that is no longer
      // retained. Once the candidate is in the cloud this no longer matters.
      if (pending.reviewed && pending.reviewed->selected) {
        CORVANE_TRY(
            check_selected_version(services, pending, credential, *pending.reviewed->selected));
      }
      // Stays empty when the operation expected no remote revision, and the push is told so.
      std::optional<std::string> expected;
      if (pending.expected_remote) expected = pending.expected_remote->text();
      auto pushed = services.transport->push_candidate(access, credential, candidate, expected);
      if (!pushed) return std::unexpected(SnapshotSyncError(std::move(pushed.error())));
      if (*pushed != candidate) return remote_changed();
    }
  }

  // Runs whether or not this call pushed, because acceptance by the cloud is separate from the
  // arrival of the commit.
  auto accepted =
      confirm_cloud_acceptance(*services.remote_probe, access, credential, candidate, files);
  if (!accepted) {
    const std::string code = accepted.error().code();
    // Both codes mean that the answer is still open, not that it is no. The pending record is left
    // in place, so a later pass can resume and confirm.
    if (code == "snapshot_publication_pending" || code == "snapshot_remote_busy") {
      return ReviewedResumption{
          ReviewedResumption::Finished{SyncOutcome{SyncOutcome::ConfirmationPending{candidate}}}};
    }
    return std::unexpected(std::move(accepted.error()));
  }
  // Placed after acceptance, as the protecting cloud version is looked up in the history, and
  // before the files are handed out for import.
  if (pending.reviewed) {
    CORVANE_TRY(verify_saved_cloud_protection(services, pending, credential, *pending.reviewed));
  }
  // Built from the candidate's files, so it describes the state the import is going to produce,
  // not the current one.
  SnapshotSyncBaseline baseline{pending.binding, *accepted,
                                CORVANE_TRY(snapshot_format::decode_snapshot_map(files))};
  std::string digest = CORVANE_TRY(local_revision_digest(store, pending));
  return ReviewedResumption{ReviewedApplication{pending, std::move(baseline), std::move(digest),
                                                std::move(files), false}};
}

// Decides from stored state first and contacts the remote only when that leaves the question open.
// Pending operations without a review are not handled here and yield Nothing.
SyncResult<ReviewedResumption> resume_reviewed_sync(SnapshotSyncServices& services,
                                                    const SnapshotSyncBinding& binding,
                                                    const SyncCredential& credential,
                                                    const SnapshotFiles& local_files,
                                                    std::int64_t now) {
  SnapshotGitStore& store = *services.git_store;
  const std::optional<SnapshotPendingSync> pending = CORVANE_TRY(store.read_pending_sync());
  if (!pending || !pending->reviewed) return ReviewedResumption{ReviewedResumption::Nothing{}};
  if (!(pending->binding == binding) || credential.account_id != binding.account_id) {
    return remote_failure(RemoteKind::BindingMismatch);
  }
  const std::optional<SnapshotSyncBaseline> stored =
      CORVANE_TRY(services.baseline_store->load_scope_baseline(binding));
  if (stored != pending->previous) {
    // Another pass completed the operation and stored its baseline.
    CORVANE_TRY(settle_pending_sync(services, binding));
    return ReviewedResumption{ReviewedResumption::Nothing{}};
  }
  // Tested after the baseline comparison, so an operation that is already complete can be settled
  // even if the device identity has changed.
  if (pending->device_id != credential.device_id) {
    return sync_failure(SnapshotSyncError::Kind::OperationIdentityChanged);
  }

  // The candidate is the state last agreed on: the import was interrupted after it began.
  const std::optional<SnapshotSyncBaseline>& previous = pending->previous;
  if (previous && previous->binding == pending->binding &&
      previous->accepted.revision == pending->candidate.text()) {
    const std::string projection = CORVANE_TRY(snapshot_format::decode_snapshot_map(local_files));
    // The local files already project to what the baseline recorded, so the import can be finished
    // from the store without asking the remote for its head. If they differ, the checks below
    // decide.
    if (projection == previous->local_projection_digest) {
      SnapshotFiles files = CORVANE_TRY(store.read_snapshot_tree(pending->candidate.text()));
      // The files come from the git store, so they are checked against the accepted digest before
      // being imported again.
      if (snapshot_format::snapshot_digest(files) != previous->accepted.snapshot_digest) {
        return sync_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
      }
      CORVANE_TRY(
          verify_saved_cloud_protection(services, *pending, credential, *pending->reviewed));
      std::string digest = CORVANE_TRY(local_revision_digest(store, *pending));
      // The trailing true requests a rerun, because this path has not looked at the cloud's
      // current head.
      return ReviewedResumption{
          ReviewedApplication{*pending, *previous, std::move(digest), std::move(files), true}};
    }
  }

  const SnapshotRemoteAccess access = access_of(binding);
  auto git_head = services.transport->observe_remote(access, credential);
  if (!git_head) return std::unexpected(SnapshotSyncError(std::move(git_head.error())));
  auto cloud = services.remote_probe->observe_cloud_head(access, credential.access_token.view());
  if (!cloud) return std::unexpected(SnapshotSyncError(std::move(cloud.error())));
  if (cloud->account_id != binding.account_id || cloud->generation != binding.generation) {
    return remote_failure(RemoteKind::BindingMismatch);
  }
  // Git and the cloud service are asked separately and must name the same revision. A missing head
  // on either side, or a move between the two calls, ends as RemoteChanged.
  if (!cloud->head || !*git_head || **git_head != cloud->head->revision) return remote_changed();
  const SnapshotAcceptance head = *cloud->head;
  const SnapshotFiles cloud_files = CORVANE_TRY(store.read_snapshot_tree(head.revision));
  // Matching revisions do not prove matching content, so the digest the cloud accepted is compared
  // with the tree read from the store.
  if (snapshot_format::snapshot_digest(cloud_files) != head.snapshot_digest) {
    return sync_failure(SnapshotSyncError::Kind::RemoteContentMismatch);
  }

  const bool local_unchanged = snapshot_format::snapshot_digest(local_files) ==
                               CORVANE_TRY(local_revision_digest(store, *pending));
  // Say the operation expected remote A and built candidate B. A head at A means B is still to be
  // pushed, a head at B means it has arrived, and a head at C means someone else published.
  // Without an expected remote, only B qualifies.
  const bool cloud_expected =
      head.revision == pending->candidate.text() ||
      (pending->expected_remote && head.revision == pending->expected_remote->text());
  if (local_unchanged && cloud_expected) {
    return continue_reviewed_publication(services, *pending, credential, access, head.revision);
  }
  // The operation was prepared against a state that is gone; the user decides anew.
  const std::string local_revision = CORVANE_TRY(commit_local_snapshot(store, local_files, now));
  return ReviewedResumption{ReviewedResumption::Finished{
      SyncOutcome{SyncOutcome::InitializationRequired{local_revision, head}}}};
}

}  // namespace corvane::membership_sync
