/*
 * Carries out a reviewed decision against the remote and records it locally. The three publish
 * functions first confirm that the remote is still the one reviewed, prepare or check the commit
 * to push, and then share publish_reviewed, which pins a pending record, pushes, waits for
 * acceptance and returns the new baseline. finish_reviewed_sync closes the sequence: it needs that
 * pending record and an already stored baseline equal to the one passed in, then moves the account
 * head and clears the record. Most checks compare against the SyncReviewBasis, so anything that
 * changed since the review ends in an error.
 */
#include "corvane/membership_sync/review/reviewed_apply.hpp"

#include <algorithm>
#include <utility>

#include "corvane/base/try.hpp"
#include "corvane/membership_sync/publication/candidate_publication.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::membership_sync {
namespace {

namespace sf = snapshot_format;
using RemoteKind = SnapshotRemoteError::Kind;
using TransferKind = SnapshotGitTransferError::Kind;
using sync_contracts::GitRevision;
using sync_contracts::SnapshotPendingProtection;

std::unexpected<SnapshotSyncError> reviewed_binding_mismatch() {
  return std::unexpected(SnapshotSyncError(SnapshotRemoteError(RemoteKind::BindingMismatch)));
}

std::unexpected<SnapshotSyncError> reviewed_remote_changed() {
  return std::unexpected(SnapshotSyncError(SnapshotGitTransferError(TransferKind::RemoteChanged)));
}

std::unexpected<SnapshotSyncError> reviewed_baseline_stale() {
  return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Stale));
}

std::unexpected<SnapshotSyncError> reviewed_failure(SnapshotSyncError::Kind kind) {
  return std::unexpected(SnapshotSyncError(kind));
}

SyncResult<GitRevision> reviewed_revision(const std::string& text) {
  return CORVANE_TRY(GitRevision::parse(text));
}

bool contains_text(const std::vector<std::string>& revisions, const std::string& revision) {
  return std::find(revisions.begin(), revisions.end(), revision) != revisions.end();
}

SnapshotRemoteAccess reviewed_access_of(const SnapshotSyncBinding& binding) {
  return SnapshotRemoteAccess{binding.account_id, binding.git_uri,
                              std::string(sync_contracts::k_main_branch), binding.generation};
}

// The local tree of the basis, when it still has the reviewed digest.
SyncResult<SnapshotFiles> reviewed_local_tree(SnapshotGitStore& store,
                                              const SyncReviewBasis& basis) {
  SnapshotFiles local = CORVANE_TRY(store.read_snapshot_tree(basis.local_revision));
  // The basis keeps only the revision and digest of the local state, so the tree is read back and
  // hashed again. A mismatch means the revision does not hold the content that was reviewed.
  if (sf::snapshot_digest(local) != basis.local_digest) {
    return reviewed_failure(SnapshotSyncError::Kind::BaselineContentMismatch);
  }
  return local;
}

// What the members of the reviewed publication share once their commits are written: the pin,
// the push, the service's acceptance, the ancestry of the accepted revision and the new baseline.
struct ReviewedPublication {
  // The reference members do not extend lifetimes: access, candidate, target and intent must
  // outlive the publish_reviewed call. The ancestors are owned, and may be empty when there is no
  // ancestry to prove.
  const SnapshotRemoteAccess& access;
  const std::string& candidate;
  const SnapshotFiles& target;
  const SnapshotReviewedSyncIntent& intent;
  std::vector<std::string> ancestors;
};

SyncResult<SnapshotSyncBaseline> publish_reviewed(SnapshotSyncServices& services,
                                                  const SyncReviewBasis& basis,
                                                  const SyncCredential& credential,
                                                  const ReviewedPublication& publication,
                                                  SnapshotHistoryRestoreProgress* progress) {
  // The record is pinned before the push, so an interruption after it leaves a local record naming
  // the candidate that may already be on the remote.
  CORVANE_TRY(pin_reviewed_pending_sync(services, basis, credential, publication.candidate,
                                        publication.intent));
  // Progress is filled stage by stage rather than at the end, so after a failure the caller can
  // still tell whether the candidate was pinned and whether it was accepted.
  if (progress) progress->candidate = publication.candidate;

  // The reviewed cloud revision goes along as the one the push expects to replace. If the
  // transport reports a revision other than the candidate, the remote is treated as changed.
  const std::string pushed = CORVANE_TRY(services.transport->push_candidate(
      publication.access, credential, publication.candidate, basis.cloud.accepted.revision));
  if (pushed != publication.candidate) return reviewed_remote_changed();

  const SnapshotAcceptance accepted =
      CORVANE_TRY(confirm_cloud_acceptance(*services.remote_probe, publication.access, credential,
                                           publication.candidate, publication.target));
  if (progress) progress->accepted = accepted;

  // The merge base of X and Y is X exactly when X is an ancestor of Y. Each listed commit must
  // therefore come back as its own merge base with the accepted revision; another commit, or none,
  // means the accepted history does not contain it.
  for (const std::string& ancestor : publication.ancestors) {
    const std::optional<std::string> base =
        CORVANE_TRY(services.git_store->merge_base(ancestor, accepted.revision));
    if (base != ancestor) return reviewed_failure(SnapshotSyncError::Kind::RemoteContentMismatch);
  }
  // The binding stays that of the reviewed cloud state; only the acceptance and the content are
  // new. The content is decoded from the target tree, not taken from the service's answer.
  return SnapshotSyncBaseline{basis.cloud.binding, accepted,
                              CORVANE_TRY(sf::decode_snapshot_map(publication.target))};
}

}  // namespace

// The local revision is the first parent and the accepted cloud revision the second, so the commit
// descends from both. When both sides are at the same revision, it is listed once: local L and
// cloud C give [L, C], local L and cloud L give [L].
std::vector<std::string> snapshot_commit_parents(const SyncReviewBasis& basis) {
  std::vector<std::string> parents{basis.local_revision};
  if (basis.cloud.accepted.revision != basis.local_revision) {
    parents.push_back(basis.cloud.accepted.revision);
  }
  return parents;
}

// Compares two independent observations with the reviewed acceptance: the Git head seen by the
// transport and the cloud head reported by the service. Both must match, as must the account and
// the generation. An absent Git head compares unequal to a revision and so counts as changed.
// Returns the access so that callers use the one just checked.
SyncResult<SnapshotRemoteAccess> confirm_remote_unchanged(SnapshotSyncServices& services,
                                                          const SyncReviewBasis& basis,
                                                          const SyncCredential& credential) {
  const SnapshotSyncBinding& binding = basis.cloud.binding;
  if (credential.account_id != binding.account_id) return reviewed_binding_mismatch();
  SnapshotRemoteAccess access = reviewed_access_of(binding);

  const std::optional<std::string> git_head =
      CORVANE_TRY(services.transport->observe_remote(access, credential));
  auto cloud = services.remote_probe->observe_cloud_head(access, credential.access_token.view());
  if (!cloud) return std::unexpected(SnapshotSyncError(std::move(cloud.error())));

  const SnapshotAcceptance& reviewed = basis.cloud.accepted;
  const bool unchanged = cloud->account_id == binding.account_id &&
                         cloud->generation == binding.generation && cloud->head == reviewed &&
                         git_head == reviewed.revision;
  if (!unchanged) return reviewed_remote_changed();
  return access;
}

SyncResult<void> pin_reviewed_pending_sync(SnapshotSyncServices& services,
                                           const SyncReviewBasis& basis,
                                           const SyncCredential& credential,
                                           const std::string& candidate,
                                           const SnapshotReviewedSyncIntent& intent) {
  // The record combines the binding from the basis with the device from the credential, so the two
  // must belong to the same account.
  if (credential.account_id != basis.cloud.binding.account_id) return reviewed_binding_mismatch();
  SnapshotGitStore& store = *services.git_store;
  // The record that was just read is passed to pin_pending_sync along with its replacement, so the
  // store learns which state this write is based on.
  const std::optional<SnapshotPendingSync> current = CORVANE_TRY(store.read_pending_sync());
  const SnapshotPendingSync record{
      .format_version = 2,
      .binding = basis.cloud.binding,
      .device_id = credential.device_id,
      .previous = basis.previous,
      .local_revision = CORVANE_TRY(reviewed_revision(basis.local_revision)),
      .candidate = CORVANE_TRY(reviewed_revision(candidate)),
      .expected_remote = CORVANE_TRY(reviewed_revision(basis.cloud.accepted.revision)),
      .fallback = std::nullopt,
      .reviewed = intent,
  };
  CORVANE_TRY(store.pin_pending_sync(current, record));
  return {};
}

// Keeps the local state in the history while the cloud content stays current. Two commits are
// stacked: the first holds the local tree, the second has the first as its only parent and holds
// the cloud files again. Only the second is the candidate, so the branch ends with the reviewed
// cloud content and the local version stays reachable one step behind it.
SyncResult<CloudVersionPublication> publish_cloud_version_protection(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& credential,
    std::int64_t time, const SourceMappings& mappings) {
  const SnapshotRemoteAccess access =
      CORVANE_TRY(confirm_remote_unchanged(services, basis, credential));
  SnapshotGitStore& store = *services.git_store;
  const SnapshotFiles local = CORVANE_TRY(reviewed_local_tree(store, basis));

  std::vector<std::string> parents{basis.cloud.accepted.revision};
  // The cloud revision comes first here, unlike in snapshot_commit_parents. The local revision is
  // added only if it differs, since a commit should not list one parent twice.
  if (!contains_text(parents, basis.local_revision)) parents.push_back(basis.local_revision);
  const std::string protection = CORVANE_TRY(
      store.write_snapshot_commit(local, parents, {std::string(k_protect_local_message), time}));
  const std::vector<std::string> retained_parents{protection};
  const std::string retained = CORVANE_TRY(store.write_snapshot_commit(
      basis.cloud_files, retained_parents, {std::string(k_retain_cloud_message), time}));

  SnapshotReviewedSyncIntent intent;
  for (const auto& [key, mapping] : mappings) intent.mappings.emplace(key, mapping);
  intent.protection =
      SnapshotPendingProtection{SnapshotPendingProtection::CloudVersion{protection}};
  // The protection commit is passed as required ancestor: if the accepted revision did not descend
  // from it, the local version would not be kept in the cloud history.
  SnapshotSyncBaseline baseline = CORVANE_TRY(
      publish_reviewed(services, basis, credential,
                       {access, retained, basis.cloud_files, intent, {protection}}, nullptr));
  return CloudVersionPublication{std::move(baseline), protection};
}

SyncResult<SnapshotSyncBaseline> publish_conflict_resolution(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& credential,
    const SnapshotFiles& resolved, std::int64_t time, const SnapshotReviewedSyncIntent& intent) {
  // The decoded value is not needed; the call rejects a resolved tree that is not a valid snapshot
  // before the remote is contacted or a commit is written.
  CORVANE_TRY(sf::decode_snapshot(resolved));
  const SnapshotRemoteAccess access =
      CORVANE_TRY(confirm_remote_unchanged(services, basis, credential));
  SnapshotGitStore& store = *services.git_store;
  // Only the digest check matters here, because the commit holds the resolved files and uses the
  // local revision merely as a parent.
  CORVANE_TRY(reviewed_local_tree(store, basis));

  std::vector<std::string> parents = snapshot_commit_parents(basis);
  const std::string commit = CORVANE_TRY(store.write_snapshot_commit(
      resolved, parents, {std::string(k_resolve_conflicts_message), time}));
  // The same parents serve as required ancestors, so the accepted revision has to descend from
  // both the local and the cloud side.
  return publish_reviewed(services, basis, credential,
                          {access, commit, resolved, intent, std::move(parents)}, nullptr);
}

SyncResult<SnapshotSyncBaseline> publish_history_restore(
    SnapshotSyncServices& services, const SyncReviewBasis& basis, const SyncCredential& credential,
    const SnapshotHistoryRemote& history, const SnapshotHistoryLookup& chosen,
    const HistoryRestoreCandidate& candidate, SnapshotHistoryRestoreProgress& progress) {
  const SnapshotRemoteAccess access =
      CORVANE_TRY(confirm_remote_unchanged(services, basis, credential));
  // The chosen version is looked up again right before publishing. Revision, digest and acceptance
  // time together identify it; if the digest or the time differs, the version the user picked is
  // no longer the one on offer.
  const SnapshotHistoryLookup again = CORVANE_TRY(
      lookup_restore_version(basis.cloud.binding, credential, &history, chosen.version.revision));
  if (again.version.snapshot_digest != chosen.version.snapshot_digest ||
      again.version.accepted_at_unix_micros != chosen.version.accepted_at_unix_micros) {
    return std::unexpected(
        SnapshotSyncError(SnapshotRemoteError(RemoteKind::HistoryVersionUnavailable)));
  }
  const SnapshotFiles target =
      CORVANE_TRY(services.git_store->read_snapshot_tree(candidate.candidate));
  // The candidate commit was prepared earlier, so its tree is read and must have exactly the
  // digest of the chosen version.
  if (sf::snapshot_digest(target) != chosen.version.snapshot_digest) {
    return reviewed_failure(SnapshotSyncError::Kind::RemoteContentMismatch);
  }
  if (!candidate.intent) return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Invalid));

  // No ancestors are passed, so publish_reviewed skips the ancestry check. It fills in the
  // progress as it goes, which therefore holds useful values even if this call fails.
  SnapshotSyncBaseline baseline = CORVANE_TRY(
      publish_reviewed(services, basis, credential,
                       {access, candidate.candidate, target, *candidate.intent, {}}, &progress));
  if (candidate.protected_revision) {
    // Written only after publication succeeded, because the receipt names the acceptance that came
    // out of it.
    progress.protection =
        SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::CloudVersion{
            *candidate.protected_revision, baseline.accepted}};
  }
  return baseline;
}

SyncResult<void> finish_reviewed_sync(SnapshotSyncServices& services,
                                      const SnapshotSyncBaseline& baseline) {
  SnapshotGitStore& store = *services.git_store;
  const std::optional<SnapshotPendingSync> pending = CORVANE_TRY(store.read_pending_sync());
  // The pending record has to come from a reviewed sync, for this binding, with the accepted
  // revision as its candidate. Without this match, the head would advance for a sync other than
  // the pinned one.
  if (!pending || !pending->reviewed || !(pending->binding == baseline.binding) ||
      pending->candidate.text() != baseline.accepted.revision) {
    return reviewed_baseline_stale();
  }
  const SnapshotSyncBaseline stored =
      CORVANE_TRY(load_verified_baseline(services, baseline.binding));
  // The baseline must already be stored by the time this runs; this function verifies it but does
  // not write it.
  if (!(stored == baseline)) return reviewed_baseline_stale();

  const std::optional<std::string> head = CORVANE_TRY(store.read_account_head());
  // The head moves before the record is cleared. If advancing fails, the pending record is still
  // there to show that the sync is unfinished.
  CORVANE_TRY(store.advance_account_head(head, baseline.accepted.revision));
  CORVANE_TRY(store.clear_pending_sync(*pending));
  return {};
}

}  // namespace corvane::membership_sync
