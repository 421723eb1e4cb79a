/*
 * Gathers what one synchronization starts from: the checked local files and their commit, the
 * stored baseline, and the heads that the Git transport and the cloud probe report. Observation
 * fills a SyncContext step by step and returns at the first failure. The search for a base in
 * earlier generations' stores then takes that context, relying on its binding, credential and
 * baseline, so it has to run after observation. Having no base to offer is an empty result there,
 * while inconsistent stores or a failed remote answer are errors.
 */
#include "corvane/membership_sync/observation/sync_observation.hpp"

#include "corvane/host_services/account/base64url.hpp"
#include "corvane/membership_sync/state/sync_state_checks.hpp"
#include "corvane/membership_sync/state/tree_facts.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"
#include "step_failures.hpp"

namespace corvane::membership_sync {
namespace {

using RemoteKind = SnapshotRemoteError::Kind;

std::unexpected<SnapshotSyncError> baseline_invalid() {
  return std::unexpected(SnapshotSyncError(SnapshotBaselineError::Invalid));
}

// An interrupted automatic synchronization of this device in an earlier generation's
// repository: its local files, when the cloud accepted its candidate with the same content.
SyncResult<std::optional<SnapshotFiles>> accepted_pending_base(SnapshotSyncServices& services,
                                                               const SyncContext& context,
                                                               SnapshotGitStore& store,
                                                               const SnapshotPendingSync& pending) {
  // A pending sync of another device, or a reviewed one, gives no base; this is settled before any
  // remote call.
  if (pending.device_id != context.credential.device_id || pending.reviewed) return std::nullopt;
  if (!services.history_remote) return remote_failure(RemoteKind::Unavailable);
  const std::string& candidate = pending.candidate.text();
  auto lookup = services.history_remote->lookup_history_version(
      context.binding.account_id, context.credential.access_token.view(), candidate);
  if (!lookup) {
    // Only this kind means that there is no accepted candidate to build on; other lookup failures
    // are passed on, so that an outage is not mistaken for a missing base.
    if (lookup.error().kind() == RemoteKind::HistoryVersionUnavailable) return std::nullopt;
    return std::unexpected(SnapshotSyncError(lookup.error()));
  }
  if (auto verified = sync_contracts::verify_history_version_response(
          *lookup, context.binding.account_id, candidate);
      !verified) {
    return remote_failure(verified.error() == sync_contracts::HistoryAnswerError::BindingMismatch
                              ? RemoteKind::BindingMismatch
                              : RemoteKind::ResponseInvalid);
  }
  // The candidate was recorded under an earlier generation, but the answer must carry the current
  // one; otherwise the binding in the context is out of date.
  if (lookup->generation != context.binding.generation) {
    return remote_failure(RemoteKind::GenerationChanged);
  }
  // The candidate is read from the earlier store and its digest compared with the cloud's, so a
  // matching revision name alone does not prove equal content.
  const SnapshotFiles accepted = CORVANE_TRY(store.read_snapshot_tree(candidate));
  if (snapshot_format::snapshot_digest(accepted) != lookup->version.snapshot_digest) {
    return std::unexpected(SnapshotSyncError(SnapshotSyncError::Kind::RemoteContentMismatch));
  }
  // The base is the local revision of the interrupted sync, not the candidate, which serves only
  // as proof of acceptance.
  return CORVANE_TRY(store.read_snapshot_tree(pending.local_revision.text()));
}

}  // namespace

SyncResult<SyncContext> observe_sync_state(SnapshotSyncServices& services,
                                           const SnapshotSyncBinding& binding,
                                           const SyncCredential& credential,
                                           const SnapshotFiles& local_files, std::int64_t now) {
  // Their tree ids, worked out once for the verdict kept by tree and for the commit.
  return observe_sync_state(services, binding, credential,
                            host_services::SnapshotTreePlan(local_files), now);
}

// The binding, credential and local tree are checked before anything is saved or committed. A
// failure at a later remote step leaves the saved generation port and the local commit in place.
SyncResult<SyncContext> observe_sync_state(SnapshotSyncServices& services,
                                           const SnapshotSyncBinding& binding,
                                           const SyncCredential& credential,
                                           const host_services::SnapshotTreePlan& local_plan,
                                           std::int64_t now) {
  const SnapshotFiles& local_files = local_plan.files();
  CORVANE_TRY(binding.validate());
  if (credential.account_id != binding.account_id ||
      !host_services::is_canonical_token(credential.access_token.view())) {
    return std::unexpected(SnapshotSyncError(
        SnapshotRemoteError::account(host_services::AccountError::CredentialsInvalid)));
  }
  CORVANE_TRY(check_local_tree(*services.git_store, local_plan));

  SyncContext context;
  context.access =
      SnapshotRemoteAccess{binding.account_id, binding.git_uri,
                           std::string(sync_contracts::k_main_branch), binding.generation};
  context.binding = binding;
  context.credential = credential;
  // A pointer, not a copy: the files must outlive the context.
  context.local_files = &local_files;
  context.now = now;

  CORVANE_TRY(services.baseline_store->save_sync_generation_port(binding));
  context.baseline = CORVANE_TRY(services.baseline_store->load_scope_baseline(binding));
  if (context.baseline) {
    CORVANE_TRY(sync_contracts::validate_previous_baseline(*context.baseline, binding));
  }
  context.local_revision = CORVANE_TRY(commit_local_snapshot(*services.git_store, local_plan, now));
  context.git_head = CORVANE_TRY(services.transport->observe_remote(context.access, credential));
  const host_services::SnapshotCloudState cloud = CORVANE_TRY(
      services.remote_probe->observe_cloud_head(context.access, credential.access_token.view()));
  // Both heads are recorded without being compared here; this only ensures that the cloud head
  // belongs to the bound account and generation.
  if (cloud.account_id != binding.account_id || cloud.generation != binding.generation) {
    return remote_failure(RemoteKind::BindingMismatch);
  }
  context.cloud_head = cloud.head;
  return context;
}

SyncResult<std::optional<SnapshotFiles>> read_earlier_generation_base(
    SnapshotSyncServices& services, const SyncContext& context) {
  if (services.stores.empty()) return std::nullopt;
  // Every store is checked before any is read, so one with another target, or with a generation
  // equal to or above the current one, fails the whole search.
  for (const RegisteredStore& entry : services.stores) {
    if (!entry.binding.has_same_target(context.binding) ||
        entry.binding.generation >= context.binding.generation) {
      return baseline_invalid();
    }
  }
  const std::optional<SnapshotSyncBaseline>& baseline = context.baseline;
  for (const RegisteredStore& entry : services.stores) {
    // Stores older than the baseline cannot continue it. With a baseline of generation 3 and
    // stores 2, 3 and 4, store 2 is skipped.
    if (baseline && entry.binding.generation < baseline->binding.generation) continue;
    const std::optional<SnapshotPendingSync> pending =
        CORVANE_TRY(entry.store->read_pending_sync());
    if (!pending) continue;
    if (!(pending->binding == entry.binding)) return baseline_invalid();
    // Also true when both are absent: a first sync that was interrupted before any baseline
    // existed.
    if (pending->previous == baseline) {
      return accepted_pending_base(services, context, *entry.store, *pending);
    }
    // Past this line a baseline exists, since two absent values were equal above; the dereference
    // below depends on that.
    if (pending->previous && !baseline) return std::nullopt;
    // A pending sync in the baseline's own store that started from a different baseline is passed
    // over, whereas one in a later store ends the search without a base.
    if (baseline->binding == entry.binding) continue;
    return std::nullopt;
  }
  if (!baseline) return std::nullopt;
  // No pending sync decided the matter, so the base is the baseline's own files, if the store that
  // holds them is registered.
  for (const RegisteredStore& entry : services.stores) {
    if (entry.binding == baseline->binding) {
      return CORVANE_TRY(read_baseline_files(*entry.store, *baseline));
    }
  }
  return std::nullopt;
}

}  // namespace corvane::membership_sync
