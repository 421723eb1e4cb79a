/*
 * Removes a skill in two steps, a preview and a confirmed removal. The preview lists what the
 * removal would touch and hashes that impact into a confirmation, which the caller hands back to
 * remove the skill. The removal builds the preview again and refuses if the confirmation differs
 * or agent originals are still kept.
 */
#include "corvane/catalog/removal/skill_removal.hpp"

#include "corvane/catalog/digests/confirmation_digest.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::catalog {

json::Status write_compact(std::string& out, const RemovalSubagentReference& reference) {
  return json::ObjectWriter(out)
      .field("subagentId", reference.subagent_id)
      .field("name", reference.name)
      .field("revision", reference.revision)
      .field("agentIds", reference.agent_ids)
      .finish();
}

// This text is what the confirmation hashes, so a field left out here could change between preview
// and removal without being noticed.
json::Status write_compact(std::string& out, const ContentRemovalImpact& impact) {
  json::ObjectWriter writer(out);
  writer.field("centerId", impact.center_id)
      .field("name", impact.name)
      .field("artifactHash", impact.artifact_hash)
      .field("directAgentIds", impact.direct_agent_ids)
      .field("managedEntryPaths", impact.managed_entry_paths)
      .field("sourceId", impact.source_id)
      .field("sourceItemId", impact.source_item_id)
      .field("versionCount", impact.version_count)
      .list("subagents", impact.subagents, write_compact)
      .field("storedContent", impact.stored_content);
  return writer.finish();
}

ActionResult<std::string> removal_preview_confirmation(const ContentRemovalImpact& impact) {
  std::string buffer;
  buffer.reserve(128);
  if (auto written = write_compact(buffer, impact); !written) {
    return std::unexpected(SkillsActionError::state_failed(written.error().message));
  }
  return digest_of_compact_json(std::move(buffer));
}

ActionResult<SkillRemovalPreview> preview_skill_removal_action(const SkillActionService& service,
                                                               const std::string& center_id) {
  // Called only for its error: a skill that can't be loaded ends the preview before the impact is
  // read.
  CORVANE_TRY(load_skill_center(service, center_id));
  SkillRemovalPreview preview;
  preview.impact =
      CORVANE_TRY(classified_store_result(service.catalog().load_managed_skill(center_id)));
  // The originals are shown to the caller but are not part of the impact, so they do not affect
  // the confirmation.
  preview.original_contents =
      CORVANE_TRY(classified_store_result(service.catalog().list_center_originals(center_id)));
  preview.confirmation = CORVANE_TRY(removal_preview_confirmation(preview.impact));
  return preview;
}

ActionResult<SkillRemovalOutcome> remove_skill_action(const SkillActionService& service,
                                                      const std::string& center_id,
                                                      const std::string& confirmation) {
  CORVANE_TRY(load_skill_center(service, center_id));
  SkillRemovalPreview preview = CORVANE_TRY(preview_skill_removal_action(service, center_id));
  // The digest is computed from the present impact. If, say, one more agent uses the skill
  // directly since the preview, the confirmation differs and the removal is refused.
  if (confirmation != preview.confirmation) {
    return std::unexpected(SkillsActionError::unavailable(
        std::string(k_removal_preview_stale), std::string(k_removal_preview_stale_message)));
  }
  // Needs its own test because a matching confirmation says nothing about originals; one kept
  // after the preview still stops the removal here.
  if (!preview.original_contents.empty()) {
    return std::unexpected(
        SkillsActionError::unavailable(std::string(k_agent_original_restore_required),
                                       std::string(k_restore_originals_first_message)));
  }
  lifecycle::SkillRemovalRequest request;
  // Reads the impact, so it must stay ahead of the move below. A decision is set only for a skill
  // that has a source item.
  if (preview.impact.source_item_id) request.decision = persistence::UnmanagedDecision::pending;
  request.impact = std::move(preview.impact);
  return lifecycle_result(service.catalog().remove_skill(request, current_git_path(service)));
}

}  // namespace corvane::catalog
