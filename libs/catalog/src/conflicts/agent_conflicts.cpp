/*
 * Handles the case where an agent already has a directory of its own at the path a skill's entry
 * would take. Resolving a target collects the facts: the skill, the entry, both content hashes,
 * the directory's identity and perhaps a candidate item. The preview makes a token from these
 * facts, and the resolution collects them again and goes on only if the token is still the same.
 * Comparing contents takes the same path to its target but makes no token.
 */
#include "corvane/catalog/conflicts/agent_conflicts.hpp"

#include "corvane/base/uuid.hpp"
#include "corvane/catalog/applications/entry_check.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/catalog/sources/source_check.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"

namespace corvane::catalog {
namespace {

SkillsActionError conflict_stale(std::string_view message) {
  return SkillsActionError::unavailable(std::string(k_agent_conflict_stale), std::string(message));
}

// The same condition under which the preflight considers adoption: no recorded application, and a
// directory at the path.
bool is_unowned_directory(const AgentEntryCheck& check) {
  return !check.application && check.inspection.kind == EntryInspection::Kind::occupied &&
         check.inspection.occupied_kind == "directory";
}

ActionResult<std::string> conflict_token(const AgentConflictFacts& facts) {
  auto token = lifecycle::conflicts::agent_conflict_preview_token(facts);
  if (!token) return std::unexpected(SkillsActionError::state_failed(std::move(token).error()));
  return std::move(*token);
}

}  // namespace

// Collects the facts afresh on each call and fails if one of them cannot be had. Equal contents
// are not an error; they only leave content_differs false.
ActionResult<AgentConflictTarget> resolve_agent_conflict_target(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id) {
  const lifecycle::CatalogPort& catalog = service.catalog();
  AgentConflictTarget target;
  AgentConflictFacts& facts = target.facts;
  facts.center = CORVANE_TRY(load_skill_center(service, center_id));
  const AgentEntryCheck check = CORVANE_TRY(check_agent_entry(service, facts.center, agent_id));
  if (!is_unowned_directory(check)) {
    return std::unexpected(conflict_stale(k_not_unowned_directory_message));
  }
  facts.entry = check.plan;
  const auto folder = CORVANE_TRY(classified_store_result(
      catalog.read_unmanaged_entry_bundle(facts.entry.entry_path, facts.center.name)));
  // The check above saw a directory, so an empty result means that it went away between the two
  // reads.
  if (!folder) return std::unexpected(conflict_stale(k_directory_disappeared_message));
  const auto center_hash = CORVANE_TRY(
      classified_store_result(catalog.stored_artifact_content_hash(facts.center.artifact_hash)));
  // This is not reported as stale: the skill's own content is missing, and reloading the page
  // would not bring it back.
  if (!center_hash) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_center_content_missing), std::string(k_center_content_missing_message)));
  }
  facts.center_hash = *center_hash;
  facts.entry_hash = content_contracts::content_hash(*folder);
  facts.entry_identity = CORVANE_TRY(
      classified_store_result(catalog.entry_identity_json_of_path(facts.entry.entry_path)));
  if (candidate_item_id) {
    const auto revision = CORVANE_TRY(classified_store_result(
        catalog.load_conflict_candidate_source(*candidate_item_id, facts.entry)));
    // The source is looked up for this item together with this entry; no result is reported as a
    // moved candidate.
    if (!revision) return std::unexpected(conflict_stale(k_candidate_moved_message));
    // Revision and id are set together, so the facts hold either both or neither.
    facts.candidate_revision = *revision;
    facts.candidate_item_id = *candidate_item_id;
  }
  target.content_differs = facts.center_hash != facts.entry_hash;
  return target;
}

// Resolves the target first, because the search for a candidate needs its entry. A named candidate
// skips the search, and when none is found the first target stands.
ActionResult<AgentConflictTarget> prepare_agent_conflict(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id) {
  AgentConflictTarget target =
      CORVANE_TRY(resolve_agent_conflict_target(service, center_id, agent_id, candidate_item_id));
  if (candidate_item_id) return target;
  const auto found =
      CORVANE_TRY(state_read(service.catalog().find_conflict_candidate(target.facts.entry)));
  if (!found) return target;
  // The found item is checked as a named one would be, so that its revision is read by the
  // same rules.
  return resolve_agent_conflict_target(service, center_id, agent_id, found);
}

ActionResult<content_contracts::ContentComparison> compare_agent_content(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id) {
  const AgentConflictTarget target =
      CORVANE_TRY(resolve_agent_conflict_target(service, center_id, agent_id, std::nullopt));
  const AgentConflictFacts& facts = target.facts;
  // The target keeps only hashes, so both contents are read again for the comparison. Either may
  // have gone since, and each has its own error.
  const auto library =
      CORVANE_TRY(classified_store_result(service.catalog().read_center_artifact(facts.center)));
  if (!library) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_center_content_missing), std::string(k_library_content_missing_message)));
  }
  const auto folder = CORVANE_TRY(classified_store_result(
      service.catalog().read_unmanaged_entry_bundle(facts.entry.entry_path, facts.center.name)));
  if (!folder) return std::unexpected(conflict_stale(k_agent_directory_missing_message));
  auto compared = content_contracts::compare_content_bundles(*library, *folder);
  if (!compared)
    return std::unexpected(SkillsActionError::state_failed(compared.error().message()));
  return std::move(*compared);
}

ActionResult<AgentConflictPreview> preview_agent_conflict(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::optional<std::string>& candidate_item_id) {
  // Goes through the same preparation as the resolution. A candidate found by search is therefore
  // covered by the token, even if the caller named none.
  const AgentConflictTarget target =
      CORVANE_TRY(prepare_agent_conflict(service, center_id, agent_id, candidate_item_id));
  AgentConflictPreview preview;
  preview.use_center_token = CORVANE_TRY(conflict_token(target.facts));
  preview.center_id = center_id;
  preview.agent_id = agent_id;
  // Taken from the facts and not from the argument, so the caller also learns of a candidate that
  // was found for it.
  preview.candidate_item_id = target.facts.candidate_item_id;
  preview.entry_path = target.facts.entry.entry_path;
  preview.relation = target.content_differs ? ContentRelation::different : ContentRelation::same;
  return preview;
}

ActionResult<SkillOperationResult> resolve_agent_conflict(const SkillActionService& service,
                                                          const AgentConflictRequest& request) {
  if (!base::Uuid::parse(request.request_id)) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(lifecycle::k_invalid_application_request), std::string(k_request_id_not_uuid)));
  }
  // Built from the request as sent, including the token, so it can be computed before any state is
  // read and is the same for an exact repeat.
  const std::string fingerprint = lifecycle::conflicts::agent_conflict_request_fingerprint(
      request.center_id, request.agent_id, request.candidate_item_id, request.preview_token,
      request.request_id);
  auto operation_id = CORVANE_TRY(classified_store_result(
      service.catalog().load_agent_conflict_mutation(request.request_id, fingerprint)));
  // A stored operation means this request was already carried out. The facts and the token are not
  // checked then, since the change itself would have altered them.
  if (!operation_id) {
    const AgentConflictTarget target = CORVANE_TRY(prepare_agent_conflict(
        service, request.center_id, request.agent_id, request.candidate_item_id));
    // The token is made from facts read just now; a difference means that the preview no longer
    // describes what would be changed.
    if (CORVANE_TRY(conflict_token(target.facts)) != request.preview_token) {
      return std::unexpected(conflict_stale(k_conflict_changed_message));
    }
    // The resolution is filled from the facts the token was compared with, so what is stored is
    // what the preview showed.
    const AgentConflictFacts& facts = target.facts;
    lifecycle::conflicts::AgentConflictResolution resolution;
    resolution.center = facts.center;
    resolution.entry = facts.entry;
    resolution.center_hash = facts.center_hash;
    resolution.entry_hash = facts.entry_hash;
    resolution.entry_identity = facts.entry_identity;
    resolution.request_id = request.request_id;
    resolution.fingerprint = fingerprint;
    // May be a candidate found by the search, while the fingerprint above holds only the one named
    // in the request.
    resolution.candidate_item_id = facts.candidate_item_id;
    resolution.candidate_revision = facts.candidate_revision;
    operation_id =
        CORVANE_TRY(lifecycle_result(service.catalog().store_resolve_agent_conflict(resolution)));
  }
  // Loaded after the change, and for a repeated request as well, so the result shows the skill as
  // it stands now.
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, request.center_id));
  SkillOperationResult result;
  result.operation_id = std::move(*operation_id);
  result.affected = {affected_entry(center.id, request.agent_id)};
  // Stays empty if the view cannot be made; the operation is still reported as done.
  result.value = plan_after_change(service, center);
  return result;
}

}  // namespace corvane::catalog
