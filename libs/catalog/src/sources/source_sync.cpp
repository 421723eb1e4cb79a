/*
 * Brings a stored skill up to date with the source it came from, on the strength of a confirmation
 * issued by an earlier check. The entry point first looks at that check: one marked as a conflict
 * goes to conflict resolution, any other takes the plain sync. The plain sync then passes a chain
 * of guards, from the stored check through the stored content to a fresh look at the source and
 * the bytes read from it, and hands over to the catalog at the end. A failing guard ends the sync
 * with its own code. The order matters, because later guards rely on values that earlier ones have
 * matched.
 */
#include "corvane/catalog/sources/source_sync.hpp"

#include "corvane/catalog/detail/skill_detail.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/catalog/sources/source_conflicts.hpp"
#include "corvane/persistence/artifacts/version_ledger.hpp"

namespace corvane::catalog {
namespace {

using persistence::SourceCheckState;

// Refusals made here share the unavailable kind, so a caller tells them apart by the code. Both
// texts are copied into strings, so they may come from an error object that is about to go away.
SkillsActionError sync_refused(std::string_view code, std::string_view message) {
  return SkillsActionError::unavailable(std::string(code), std::string(message));
}

}  // namespace

// Compares the hash of the content as it is stored now with the artifact hash on record. Equal
// hashes let the sync go on. A difference means the content was edited without being recorded, and
// syncing would overwrite that edit, so a conflict is saved and the call still ends in an error.
ActionResult<void> check_center_content(const SkillActionService& service,
                                        const CenterSnapshot& center,
                                        const ContentSourceSnapshot& stored) {
  const auto actual =
      CORVANE_TRY(state_read(service.catalog().stored_artifact_content_hash(center.artifact_hash)));
  if (!actual)
    return std::unexpected(
        sync_refused(k_center_content_missing, k_center_content_missing_message));
  if (*actual == center.artifact_hash) return {};

  // The source fields are carried over from the stored check, because the source was not asked
  // again. The reason code is what later makes sync_skill_source take the conflict path for this
  // skill.
  ContentSourceSnapshot conflict;
  conflict.state = SourceCheckState::update_available;
  conflict.source_id = stored.source_id;
  conflict.source_name = stored.source_name;
  conflict.source_revision = stored.source_revision;
  conflict.observed_content_hash = stored.observed_content_hash;
  conflict.checked_artifact_hash = center.artifact_hash;
  conflict.reason_code = std::string(k_source_sync_conflict);
  conflict.checked_at = persistence::now_unix_seconds(service.clock());
  // If the conflict cannot be saved, the caller gets that state error instead of the conflict
  // code, since a retry would find no conflict on record.
  if (auto committed = service.catalog().commit_source_check(center.id, stored, conflict);
      !committed) {
    return std::unexpected(SkillsActionError::managed_state(committed.error()));
  }
  return std::unexpected(sync_refused(k_source_sync_conflict, k_center_content_unsaved_message));
}

// Holds the fresh check against both the stored one and the confirmation. If the check saw
// revision r1 with hash h1 and the source is now at r2 with the same h1, the first comparison
// already fails: a new revision makes the confirmation stale even when the content is equal. The
// digest also ties the confirmation to this skill and its current artifact hash.
ActionResult<void> check_source_unchanged(const CenterSnapshot& center,
                                          const ContentSourceSnapshot& stored,
                                          const std::string& confirmation,
                                          const std::string& member_revision,
                                          const std::string& member_content_hash) {
  const bool unchanged = stored.source_revision == member_revision &&
                         stored.observed_content_hash == member_content_hash &&
                         source_check_digest(center.id, center.artifact_hash, member_revision,
                                             member_content_hash) == confirmation;
  if (!unchanged)
    return std::unexpected(sync_refused(k_source_check_stale, k_source_changed_message));
  return {};
}

// Reads the source's files and returns them only if they hash to what the check found. The
// provider is looked up first in either case, so a failed lookup ends the read even when
// source_access would do the reading.
ActionResult<source_providers::ContentBundle> read_checked_source_content(
    const SkillActionService& service, const CenterOrigin& origin, const MemberCheck& member,
    const std::string& member_content_hash) {
  const SharedSourceProvider provider =
      CORVANE_TRY(find_source_provider(service, origin.source.provider_id));
  source_providers::CandidateReference reference;
  reference.source = saved_source_of(origin);
  // The content is read where the check found it: a check of a repository reads its newest
  // revision, which the source's saved one (from its last refresh) may be behind.
  if (!member.source.revision.empty()) reference.source.revision = member.source.revision;
  reference.item_id = origin.item.id;
  reference.name = origin.item.name;
  reference.relative_path = origin.item.relative_path;
  reference.expected_content_hash = member_content_hash;
  reference.read_token = member.candidate.read_token;
  const source_providers::CancellationFlag flag;
  auto bundle = service.source_access() != nullptr
                    ? service.source_access()->read(origin, reference, flag)
                    : provider->read(reference, flag);
  if (!bundle) {
    return std::unexpected(sync_refused(bundle.error().code, bundle.error().message));
  }
  // The source can change between the check and the read, so the hash is computed again from the
  // bytes in hand.
  if (content_contracts::content_hash(*bundle) != member_content_hash) {
    return std::unexpected(sync_refused(k_source_check_stale, k_source_bytes_changed_message));
  }
  return std::move(*bundle);
}

ActionResult<ContentChangeReceipt> sync_skill_from_source(const SkillActionService& service,
                                                          const std::string& center_id,
                                                          const std::string& confirmation) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const auto loaded = CORVANE_TRY(state_read(service.catalog().load_source_check(center.id)));
  if (!loaded) {
    return std::unexpected(sync_refused(k_confirmation_required, k_confirmation_required_message));
  }
  const ContentSourceSnapshot& stored = *loaded;
  // The confirmation must belong to this check, and the check must have been made against the
  // artifact the skill has now. If the skill went from h1 to h2 since, a check made for h1 is
  // refused.
  if (stored.state != SourceCheckState::update_available || stored.confirmation != confirmation ||
      stored.checked_artifact_hash != center.artifact_hash) {
    return std::unexpected(sync_refused(k_source_check_stale, k_confirmation_stale_message));
  }
  // Asked before the content check, so that without git no conflict is written and the source is
  // not contacted.
  const auto git = current_git_path(service);
  if (!git) return std::unexpected(sync_refused(k_git_unavailable, k_sync_requires_git_message));
  CORVANE_TRY(check_center_content(service, center, stored));

  const auto origin =
      CORVANE_TRY(state_read(service.catalog().list_center_origin_sources(center.id)));
  if (!origin) {
    return std::unexpected(sync_refused(k_source_not_associated, k_source_not_associated_message));
  }
  const source_providers::CancellationFlag flag;
  const MemberCheck member = CORVANE_TRY(check_source_member(service, *origin, flag));
  // Without a content hash there is nothing to compare with the stored check or with the bytes
  // read later.
  if (!member.candidate.content_hash) {
    return std::unexpected(
        sync_refused(k_source_check_incomplete, k_source_check_incomplete_message));
  }
  const std::string& member_hash = *member.candidate.content_hash;
  CORVANE_TRY(
      check_source_unchanged(center, stored, confirmation, member.source.revision, member_hash));
  const auto bundle =
      CORVANE_TRY(read_checked_source_content(service, *origin, member, member_hash));
  // Agents may have written into the stored content while the source was read.
  CORVANE_TRY(check_center_content(service, center, stored));

  // Describes the state after the sync: skill and source hold the same content, so both hashes are
  // the member's. It travels with the content in the one sync_skill call.
  ContentSourceSnapshot synced;
  synced.state = SourceCheckState::unchanged;
  synced.source_id = stored.source_id;
  synced.source_name = stored.source_name;
  synced.source_revision = member.source.revision;
  synced.checked_artifact_hash = member_hash;
  synced.observed_content_hash = member_hash;
  synced.checked_at = persistence::now_unix_seconds(service.clock());
  return lifecycle_result(
      service.catalog().sync_skill(center, bundle, k_reason_source_sync, *git, synced));
}

ActionResult<SourceSyncResult> sync_skill_source(const SkillActionService& service,
                                                 const std::string& center_id,
                                                 const std::string& confirmation) {
  const auto stored = CORVANE_TRY(state_read(service.catalog().load_source_check(center_id)));
  if (stored && stored->reason_code == k_source_sync_conflict) {
    return resolve_source_conflict(service, center_id, confirmation);
  }
  // Loaded before the sync so that saved_artifact_hash names the content that was replaced, not
  // the new one.
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const ContentChangeReceipt receipt =
      CORVANE_TRY(sync_skill_from_source(service, center_id, confirmation));
  SourceSyncResult result;
  result.operation_id = receipt.operation_id;
  result.affected = receipt.agent_ids;
  result.center_saved = true;
  result.source_synced = true;
  result.saved_artifact_hash = center.artifact_hash;
  result.version_recorded = true;
  return result;
}

}  // namespace corvane::catalog
