/*
 * Builds the response bodies for operations on skills and for the previews that come before some
 * of them. Results of a change are wrapped in applied_change_body together with their operation
 * id, while the source check and the previews return the plain body from write_body. Results
 * shaped as id, affected and value share operation_result_body, and those with other keys write
 * their own object. Writers for nested records come partly from here and partly from
 * skills_results.cpp.
 */
#include "corvane/shell/wire/skill_operation_results.hpp"

#include <vector>

#include "corvane/persistence/records/stored_enums.hpp"
#include "corvane/shell/wire/skills_results.hpp"

namespace corvane::shell::wire {
namespace {

// `operationId`, `affected`, then `value` by `write_value`.
template <typename F>
Body operation_result_body(const std::string& operation_id,
                           const std::vector<std::string>& affected, F write_value) {
  // The callback captures by reference, and write_value is a parameter of this function, so the
  // callback has to run before the function returns. Keeping it for later would leave it with
  // dangling references.
  return write_body([&](std::string& out) {
    return json::ObjectWriter(out)
        .field("operationId", operation_id)
        .field("affected", affected)
        .field("value", written(write_value))
        .finish();
  });
}

}  // namespace

json::Status write_center_snapshot(std::string& out, const persistence::CenterSnapshot& center) {
  // The kind uses the name the persistence layer stores, so changing a stored name changes this
  // response as well.
  return json::ObjectWriter(out)
      .field("id", center.id)
      .field("kind", persistence::stored_name(center.kind))
      .field("name", center.name)
      .field("artifactHash", center.artifact_hash)
      .field("originItemId", center.origin_item_id)
      .finish();
}

json::Status write_affected_center(std::string& out, const catalog::AffectedCenter& center) {
  return json::ObjectWriter(out)
      .field("centerId", center.center_id)
      .field("name", center.name)
      .field("managedEntryPaths", center.managed_entry_paths)
      .finish();
}

Body skill_version_result_to_json_response(const catalog::ContentChangeReceipt& receipt) {
  // The operation id is used twice, once inside the body and once as the argument of
  // applied_change_body; both must come from the same receipt. The receipt's agent ids fill the
  // affected list and its center becomes the value.
  return applied_change_body(
      operation_result_body(
          receipt.operation_id, receipt.agent_ids,
          [&receipt](std::string& out) { return write_center_snapshot(out, receipt.center); }),
      receipt.operation_id);
}

Body agent_original_export_to_json_response(const catalog::AgentOriginalExportResult& result) {
  // The value is a path, not a record, so it is written directly with write_path and appears under
  // the key without an object around it.
  return applied_change_body(operation_result_body(result.operation_id, result.affected,
                                                   [&result](std::string& out) {
                                                     return json::write_path(out, result.value);
                                                   }),
                             result.operation_id);
}

Body source_check_result_to_json_response(const catalog::SourceCheckRunResult& result) {
  // The helper takes a list, and a check concerns one skill, so its id is wrapped: skill_id "s1"
  // gives "affected":["s1"]. The local vector outlives the call that refers to it.
  const std::vector<std::string> affected{result.skill_id};
  // Unlike the version, export, removal and sync results, this body is returned without
  // applied_change_body.
  return operation_result_body(result.operation_id, affected, [&result](std::string& out) {
    return write_content_source_snapshot(out, result.snapshot);
  });
}

Body skill_removal_result_to_json_response(const catalog::SkillRemovalOutcome& outcome) {
  // A removal has no remaining center to show, so it names the removed id and the entry paths left
  // uncontrolled instead of using the affected and value shape.
  return applied_change_body(write_body([&outcome](std::string& out) {
                               return json::ObjectWriter(out)
                                   .field("operationId", outcome.operation_id)
                                   .field("removedCenterId", outcome.center_id)
                                   .field("preservedUnknownEntries",
                                          outcome.uncontrolled_entry_paths)
                                   .finish();
                             }),
                             outcome.operation_id);
}

Body source_sync_result_to_json_response(const catalog::SourceSyncResult& result) {
  // Saving and syncing are reported by separate flags next to the error code and message, so one
  // response can tell of a partial outcome. With center_saved true and source_synced false, the
  // body is still wrapped in applied_change_body, since the wrapping does not depend on the flags.
  return applied_change_body(write_body([&result](std::string& out) {
                               return json::ObjectWriter(out)
                                   .field("operationId", result.operation_id)
                                   .field("affected", result.affected)
                                   .field("centerSaved", result.center_saved)
                                   .field("sourceSynced", result.source_synced)
                                   .field("savedArtifactHash", result.saved_artifact_hash)
                                   .field("versionRecorded", result.version_recorded)
                                   .field("sourceErrorCode", result.source_error_code)
                                   .field("sourceErrorMessage", result.source_error_message)
                                   .finish();
                             }),
                             result.operation_id);
}

Body source_conflict_preview_to_json_response(const catalog::SourceConflictPreview& preview) {
  // Two confirmation values go out under separate keys, one for each way of settling the conflict,
  // and they must not be swapped. The saved, actual and source hashes are also kept apart so that
  // the three contents can be told from one another.
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .field("keepCenterConfirmation", preview.keep_center_confirmation)
        .field("saveCenterThenSyncConfirmation", preview.save_center_then_sync_confirmation)
        .field("centerId", preview.center_id)
        .field("savedArtifactHash", preview.saved_artifact_hash)
        .field("actualContentHash", preview.actual_content_hash)
        .field("sourceRevision", preview.source_revision)
        .field("sourceContentHash", preview.source_content_hash)
        .list("affectedCenters", preview.affected_centers, write_affected_center)
        .field("gitAvailable", preview.git_available)
        .finish();
  });
}

Body skill_removal_preview_to_json_response(const catalog::SkillRemovalPreview& preview) {
  // The originals and the impact are both written by the shared writers in skills_results.cpp, so
  // a change to those writers changes this preview too.
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .list("originalContents", preview.original_contents, write_agent_original)
        .field("confirmation", preview.confirmation)
        .field("impact", record_of(preview.impact, write_content_removal_impact))
        .finish();
  });
}

Body agent_conflict_preview_to_json_response(const catalog::AgentConflictPreview& preview) {
  // The token leaves as useCenterToken, while read_agent_conflict_request expects a field named
  // previewToken. The two keys differ, so a client cannot send the preview's field back under its
  // own name.
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .field("centerId", preview.center_id)
        .field("agentId", preview.agent_id)
        .field("candidateItemId", preview.candidate_item_id)
        .field("entryPath", preview.entry_path)
        .field("relation", catalog::content_relation_text(preview.relation))
        .field("useCenterToken", preview.use_center_token)
        .finish();
  });
}

Body agent_original_restore_preview_to_json_response(
    const catalog::AgentOriginalRestorePreview& preview) {
  // The restore request in skill_requests.cpp requires a confirmation field of the same name,
  // together with the center, agent and original ids that the nested record carries.
  return write_body([&preview](std::string& out) {
    return json::ObjectWriter(out)
        .field("original", record_of(preview.original, write_agent_original))
        .field("confirmation", preview.confirmation)
        .finish();
  });
}

}  // namespace corvane::shell::wire
