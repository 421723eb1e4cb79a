/*
 * Publishes a snapshot commit to the cloud and checks that the cloud accepted it. publish_merge
 * writes a merge commit, makes it the account head and hands it to publish_candidate, which pins a
 * pending record, pushes, and compares the reported cloud head with the candidate. The result is
 * confirmed, still awaiting confirmation, or a set of files to apply locally. The pending record
 * ties the steps together: it is pinned before the upload, settled once a confirmed baseline is
 * saved, and withdrawn when the upload is deferred or over capacity.
 */
#include "corvane/membership_sync/publication/candidate_publication.hpp"

#include <vector>

#include "corvane/host_services/account/base64url.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace {

using PublicationKind = SnapshotPublicationError::Kind;
using TransferKind = SnapshotGitTransferError::Kind;
using sync_contracts::GitRevision;

constexpr std::string_view k_merge_message = "Merge account snapshots";

std::unexpected<SnapshotSyncError> publication_failure(SnapshotPublicationError error) {
  return std::unexpected(SnapshotSyncError(std::move(error)));
}

std::unexpected<SnapshotSyncError> remote_publication_failure(SnapshotRemoteError error) {
  return publication_failure(SnapshotPublicationError::remote(std::move(error)));
}

SyncResult<GitRevision> revision(const std::string& text) {
  return CORVANE_TRY(GitRevision::parse(text));
}

// An absent revision stays absent and is no parse error.
SyncResult<std::optional<GitRevision>> revision(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return CORVANE_TRY(GitRevision::parse(*text));
}

// Takes back the record this publication pinned, after the service refused the upload before
// publishing it: cleared, or returned to the pair the cloud already holds.
SyncResult<void> withdraw_pending_sync(SnapshotGitStore& store, const SyncContext& context,
                                       const std::string& candidate) {
  // Reads the record again and does not rely on the one pinned earlier, so a change made in the
  // meantime is noticed.
  const std::optional<SnapshotPendingSync> record = CORVANE_TRY(store.read_pending_sync());
  // Binding, device, baseline and candidate must all match, and the record must not be reviewed.
  // Anything else is not this publication's record, so it is left untouched and reported as stale.
  const bool ours = record && record->binding == context.binding &&
                    record->device_id == context.credential.device_id &&
                    record->previous == context.baseline && record->candidate.text() == candidate &&
                    !record->reviewed;
  if (!ours) return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Stale));
  // Without a fallback there was no earlier pair to return to, so the record is removed
  // altogether.
  if (!record->fallback) {
    CORVANE_TRY(store.clear_pending_sync(*record));
    return {};
  }
  // Say candidate C was pinned with a fallback of local L and accepted A. The restored record then
  // has local revision L and candidate A, and carries neither a fallback nor an expected remote,
  // since both belonged to the upload of C.
  SnapshotPendingSync restored = *record;
  restored.local_revision = record->fallback->local_revision;
  restored.candidate = record->fallback->accepted_revision;
  restored.fallback.reset();
  restored.expected_remote.reset();
  CORVANE_TRY(store.pin_pending_sync(record, restored));
  return {};
}

// The confirmation, with the candidate's decoding verdict and content digest given by
// `check` and `digest`.
template <typename Check, typename Digest>
SyncResult<SnapshotAcceptance> confirm_acceptance(SnapshotRemoteProbe& probe,
                                                  const SnapshotRemoteAccess& access,
                                                  const SyncCredential& credential,
                                                  const std::string& candidate, Check check,
                                                  Digest digest_of_candidate) {
  using RemoteKind = SnapshotRemoteError::Kind;
  // The account, the token's form and the candidate's files are checked before the probe is
  // called, so input that cannot succeed causes no request.
  if (credential.account_id != access.account_id) {
    return remote_publication_failure(SnapshotRemoteError(RemoteKind::BindingMismatch));
  }
  if (!host_services::is_canonical_token(credential.access_token.view())) {
    return remote_publication_failure(
        SnapshotRemoteError::account(host_services::AccountError::CredentialsInvalid));
  }
  if (auto decoded = check(); !decoded) {
    return publication_failure(SnapshotPublicationError::format(std::move(decoded.error())));
  }
  const std::string digest = digest_of_candidate();
  auto cloud = probe.observe_cloud_head_since(access, credential.access_token.view(), candidate);
  if (!cloud) return remote_publication_failure(std::move(cloud.error()));
  // The answer must be for the same account and generation as the access; otherwise its head says
  // nothing about this candidate.
  if (cloud->account_id != access.account_id || cloud->generation != access.generation) {
    return remote_publication_failure(SnapshotRemoteError(RemoteKind::BindingMismatch));
  }
  // No head at all is reported as a pending publication, while a head at another revision is
  // reported below as a changed one.
  if (!cloud->head)
    return publication_failure(SnapshotPublicationError(PublicationKind::PublicationPending));
  if (cloud->head->revision != candidate) {
    return publication_failure(SnapshotPublicationError(PublicationKind::AcceptedRevisionChanged));
  }
  // A matching revision is not enough; the digest the service recorded must also equal the one
  // computed from the candidate.
  if (cloud->head->snapshot_digest != digest) {
    return publication_failure(
        SnapshotPublicationError(PublicationKind::AcceptanceContentMismatch));
  }
  return *cloud->head;
}

// Whether two revisions of the store hold the same files: equal trees hold equal files, so the
// files are compared only when the store does not know both trees.
bool same_files(const SnapshotGitStore& store, const std::string& a, const SnapshotFiles& a_files,
                const std::string& b, const SnapshotFiles& b_files) {
  if (a == b) return true;
  const std::optional<std::string> a_tree = store.known_snapshot_tree(a);
  const std::optional<std::string> b_tree = store.known_snapshot_tree(b);
  if (a_tree && b_tree) return *a_tree == *b_tree;
  return a_files == b_files;
}

}  // namespace

// Decodes and digests the given files directly, so no Git store is needed. publish_candidate runs
// the same confirmation, but lets the store's knowledge of the tree take part.
SyncResult<SnapshotAcceptance> confirm_cloud_acceptance(SnapshotRemoteProbe& probe,
                                                        const SnapshotRemoteAccess& access,
                                                        const SyncCredential& credential,
                                                        const std::string& candidate,
                                                        const SnapshotFiles& candidate_files) {
  return confirm_acceptance(
      probe, access, credential, candidate,
      [&] { return snapshot_format::check_snapshot_files(candidate_files); },
      [&] { return snapshot_format::snapshot_digest(candidate_files); });
}

SyncResult<SyncOutcome> publish_merge(SnapshotSyncServices& services, const SyncContext& context,
                                      const SnapshotSyncBaseline& cloud_baseline,
                                      const SnapshotFiles& merged_files, bool merged_is_cloud,
                                      const std::optional<std::string>& merged_tree) {
  // When the merge equals the cloud's content there is nothing to upload. Only the local side has
  // to change, so no commit is written and the pending record is not touched.
  if (merged_is_cloud) {
    return SyncOutcome{
        SyncOutcome::ApplyRequired{snapshot_format::snapshot_digest(*context.local_files),
                                   cloud_baseline, context.baseline, merged_files}};
  }
  std::vector<std::string> parents = {context.local_revision};
  // The cloud revision becomes a second parent only if it differs from the local one; otherwise
  // the commit would name the same parent twice.
  if (cloud_baseline.accepted.revision != context.local_revision) {
    parents.push_back(cloud_baseline.accepted.revision);
  }
  SnapshotGitStore& store = *services.git_store;
  const host_services::SnapshotCommitRequest request{std::string(k_merge_message), context.now};
  // A caller that already has the tree id passes it along with the files, so the two must describe
  // the same content.
  const std::string merge =
      merged_tree
          ? CORVANE_TRY(store.write_tree_commit(merged_files, *merged_tree, parents, request))
          : CORVANE_TRY(store.write_snapshot_commit(merged_files, parents, request));
  // The head moves before the push. If publishing then fails, the merge commit is already the
  // local account head and is not lost.
  CORVANE_TRY(store.advance_account_head(context.local_revision, merge));
  return publish_candidate(services, context, merge, merged_files,
                           cloud_baseline.accepted.revision);
}

SyncResult<SyncOutcome> publish_candidate(SnapshotSyncServices& services,
                                          const SyncContext& context, const std::string& candidate,
                                          const SnapshotFiles& candidate_files,
                                          const std::optional<std::string>& expected_remote) {
  SnapshotGitStore& store = *services.git_store;
  // Fetched before the new record is pinned. It is stored as the record's fallback, the state
  // withdraw_pending_sync returns to.
  const std::optional<SnapshotSyncRecoveryBasis> basis =
      CORVANE_TRY(pending_sync_basis(services, context, expected_remote));
  // The record as it stands now is passed to the pin as the one being replaced. A revision that
  // does not parse returns while the new record is being built, before anything is pinned.
  const std::optional<SnapshotPendingSync> current = CORVANE_TRY(store.read_pending_sync());
  SnapshotPendingSync record{
      .format_version = 1,
      .binding = context.binding,
      .device_id = context.credential.device_id,
      .previous = context.baseline,
      .local_revision = CORVANE_TRY(revision(context.local_revision)),
      .candidate = CORVANE_TRY(revision(candidate)),
      .expected_remote = CORVANE_TRY(revision(expected_remote)),
      .fallback = basis,
      .reviewed = std::nullopt,
  };
  // Pinned before the upload starts, so if the process stops during the push, the store still
  // names the candidate and the remote revision it expected.
  CORVANE_TRY(store.pin_pending_sync(current, record));

  auto pushed = services.transport->push_candidate(context.access, context.credential, candidate,
                                                   expected_remote);
  if (!pushed) {
    const TransferKind kind = pushed.error().kind();
    // Only these two refusals take the record back; after any other transfer error it stays
    // pinned. If the withdrawal itself fails, its error is returned in place of the transfer
    // error.
    if (kind == TransferKind::SyncUploadDeferred || kind == TransferKind::SyncCapacityExceeded) {
      CORVANE_TRY(withdraw_pending_sync(store, context, candidate));
    }
    return std::unexpected(SnapshotSyncError(std::move(pushed.error())));
  }
  // A push can succeed and still report another revision. That counts as a changed remote, and the
  // record stays pinned.
  if (*pushed != candidate) {
    return std::unexpected(
        SnapshotSyncError(SnapshotGitTransferError(TransferKind::RemoteChanged)));
  }

  // The candidate is a commit of this store, so what the store knows of its tree holds.
  auto accepted = confirm_acceptance(
      *services.remote_probe, context.access, context.credential, candidate,
      [&] { return check_tree_decodes(store, candidate, candidate_files); },
      [&] { return tree_content_digest(store, candidate, candidate_files); });
  if (!accepted) {
    const std::string code = accepted.error().code();
    // The push has succeeded at this point, so these two codes mean only that acceptance cannot be
    // confirmed yet. The record stays pinned, and the caller gets the candidate's revision as
    // pending. Other errors are passed on.
    if (code == "snapshot_publication_pending" || code == "snapshot_remote_busy") {
      return SyncOutcome{SyncOutcome::ConfirmationPending{candidate}};
    }
    return std::unexpected(std::move(accepted.error()));
  }
  SnapshotSyncBaseline baseline{
      context.binding, *accepted,
      CORVANE_TRY(tree_projection_digest(store, candidate, candidate_files))};
  // If the candidate holds the same files as the local revision, nothing needs applying and the
  // publication can be completed here.
  if (same_files(store, candidate, candidate_files, context.local_revision, *context.local_files)) {
    // The baseline is saved before the pending record is settled. In the reverse order, a stop
    // between the two would leave neither the record nor the new baseline.
    CORVANE_TRY(services.baseline_store->save_sync_baseline_port(context.baseline, baseline));
    CORVANE_TRY(settle_pending_sync(services, context.binding));
    return SyncOutcome{SyncOutcome::Confirmed{std::move(baseline)}};
  }
  // The cloud has accepted files that the local side does not hold yet. The new baseline is
  // therefore returned unsaved and the pending record left unsettled; the digest of the current
  // local files goes along to show which state the result was computed from.
  return SyncOutcome{
      SyncOutcome::ApplyRequired{snapshot_format::snapshot_digest(*context.local_files),
                                 std::move(baseline), context.baseline, candidate_files}};
}

}  // namespace corvane::membership_sync
