/*
 * Puts an agent's kept original back in place of the managed entry, or exports it to a
 * destination. A restore has two steps: the preview prepares the request and returns a
 * confirmation digest, and the restore prepares it again from current state and goes on only if
 * the digest still matches. Fingerprints of the incoming requests go to the catalog with their
 * request ids, and a restore that was already carried out is answered from its recorded operation.
 */
#include "corvane/catalog/originals/agent_originals.hpp"

#include <algorithm>

#include "corvane/base/uuid.hpp"
#include "corvane/catalog/applications/entry_check.hpp"
#include "corvane/catalog/conflicts/agent_conflicts.hpp"
#include "corvane/catalog/digests/confirmation_digest.hpp"
#include "corvane/catalog/errors/port_results.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/lifecycle/entries/lifecycle_codes.hpp"
#include "corvane/platform/fs/path_compare.hpp"

namespace corvane::catalog {
namespace {

SkillsActionError refused(std::string_view code, std::string_view message) {
  return SkillsActionError::unavailable(std::string(code), std::string(message));
}

// A failed write becomes a state_failed error and the partial buffer is dropped without being
// hashed.
ActionResult<std::string> digest_of(json::Status written, std::string buffer) {
  if (!written) return std::unexpected(SkillsActionError::state_failed(written.error().message));
  return digest_of_compact_json(std::move(buffer));
}

// Covers every field listed, the confirmation included, so reusing a request id with other values
// gives a different fingerprint for the replay check to compare.
ActionResult<std::string> restore_fingerprint(const RestoreAgentOriginalRequest& request) {
  std::string buffer;
  buffer.reserve(128);
  auto written = json::ObjectWriter(buffer)
                     .field("centerId", request.center_id)
                     .field("agentId", request.agent_id)
                     .field("originalId", request.original_id)
                     .field("confirmation", request.confirmation)
                     .field("requestId", request.request_id)
                     .finish();
  return digest_of(written, std::move(buffer));
}

// Has no agent id or confirmation; the destination takes part, so exporting the same original
// elsewhere gives another fingerprint.
ActionResult<std::string> export_fingerprint(const ExportAgentOriginalRequest& request) {
  std::string buffer;
  buffer.reserve(128);
  auto written = json::ObjectWriter(buffer)
                     .field("centerId", request.center_id)
                     .field("originalId", request.original_id)
                     .field("destination", request.destination)
                     .field("requestId", request.request_id)
                     .finish();
  return digest_of(written, std::move(buffer));
}

}  // namespace

// Hashes [originalId,skill,entry,identity]. The request id and fingerprint are left out because
// the preview has neither, and including them would keep the two digests from matching.
ActionResult<std::string> original_restore_confirmation(
    const AgentOriginalRestoreRequest& request) {
  std::string buffer;
  buffer.reserve(128);
  buffer.push_back('[');
  json::write_string(buffer, request.original_id);
  buffer.push_back(',');
  // On failure, digest_of is called only to turn the failed status into an error; nothing is
  // hashed.
  if (auto written = write_compact(buffer, request.center); !written) {
    return digest_of(written, std::move(buffer));
  }
  buffer.push_back(',');
  if (auto written = json::write(buffer, request.entry); !written) {
    return digest_of(written, std::move(buffer));
  }
  buffer.push_back(',');
  json::write_string(buffer, request.expected_entry_identity);
  buffer.push_back(']');
  return digest_of_compact_json(std::move(buffer));
}

// Builds the request that both the preview and the restore hash, so both must come through here
// for their digests to be comparable.
ActionResult<PreparedOriginalRestore> prepare_agent_original_restore(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::string& original_id) {
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, center_id));
  const AgentEntryCheck check = CORVANE_TRY(check_agent_entry(service, center, agent_id));
  // Only an entry that is currently managed can be given back its original. A missing application
  // or any other inspection kind is refused as stale.
  if (!check.application || check.inspection.kind != EntryInspection::Kind::managed_current) {
    return std::unexpected(refused(k_agent_conflict_stale, k_entry_not_managed_message));
  }
  const auto originals =
      CORVANE_TRY(state_read(service.catalog().list_center_originals(center.id)));
  // The id alone is not enough: the original must also belong to this agent and to the path the
  // entry has now. An original kept from another path is reported as unavailable.
  const auto found = std::find_if(originals.begin(), originals.end(), [&](const auto& original) {
    return original.id == original_id && original.agent_id == agent_id &&
           platform::paths_equal(original.entry_path, check.plan.entry_path);
  });
  if (found == originals.end()) {
    return std::unexpected(refused(k_original_content_unavailable, k_original_unavailable_message));
  }
  PreparedOriginalRestore prepared;
  prepared.original = *found;
  prepared.request.original_id = original_id;
  prepared.request.center = center;
  prepared.request.entry = check.plan;
  // The identity of what is at the path now becomes part of the confirmation, so an entry whose
  // identity changes after the preview no longer matches.
  prepared.request.expected_entry_identity = CORVANE_TRY(classified_store_result(
      service.catalog().entry_identity_json_of_path(check.plan.entry_path)));
  return prepared;
}

ActionResult<AgentOriginalRestorePreview> preview_agent_original_restore(
    const SkillActionService& service, const std::string& center_id, const std::string& agent_id,
    const std::string& original_id) {
  PreparedOriginalRestore prepared =
      CORVANE_TRY(prepare_agent_original_restore(service, center_id, agent_id, original_id));
  AgentOriginalRestorePreview preview;
  preview.confirmation = CORVANE_TRY(original_restore_confirmation(prepared.request));
  preview.original = std::move(prepared.original);
  return preview;
}

ActionResult<SkillOperationResult> restore_agent_original(
    const SkillActionService& service, const RestoreAgentOriginalRequest& request) {
  // Checked before the request is hashed or the catalog is asked about a replay, so a malformed id
  // goes no further.
  if (!base::Uuid::parse(request.request_id)) {
    return std::unexpected(
        refused(lifecycle::k_invalid_application_request, k_request_id_not_uuid));
  }
  const std::string fingerprint = CORVANE_TRY(restore_fingerprint(request));
  // An operation id here means this request was already carried out, and the block below is
  // skipped. Preparing again could refuse the repeat, because the first run has changed the entry
  // that preparation inspects.
  auto operation_id = CORVANE_TRY(classified_store_result(
      service.catalog().check_original_restore_replay(request.request_id, fingerprint)));
  if (!operation_id) {
    PreparedOriginalRestore prepared = CORVANE_TRY(prepare_agent_original_restore(
        service, request.center_id, request.agent_id, request.original_id));
    // Compares with a digest of the state as it is now, not with a stored one. If the skill, entry
    // plan or identity has changed since the preview, nothing is restored.
    if (CORVANE_TRY(original_restore_confirmation(prepared.request)) != request.confirmation) {
      return std::unexpected(refused(k_agent_conflict_stale, k_entry_changed_message));
    }
    prepared.request.request_id = request.request_id;
    prepared.request.fingerprint = fingerprint;
    operation_id = CORVANE_TRY(
        lifecycle_result(service.catalog().store_restore_agent_original(prepared.request)));
  }
  // Loaded after the restore, and for a replay too, so the plan in the result is built from the
  // present center and not from the one used in preparation.
  const CenterSnapshot center = CORVANE_TRY(load_skill_center(service, request.center_id));
  SkillOperationResult result;
  result.operation_id = std::move(*operation_id);
  result.affected = {affected_entry(request.center_id, request.agent_id)};
  result.value = plan_after_change(service, center);
  return result;
}

// Copies the request into the catalog's form and leaves the work to it. Unlike a restore, it asks
// for no confirmation, and its result names the skill as affected and not an agent's entry.
ActionResult<AgentOriginalExportResult> export_agent_original(
    const SkillActionService& service, const ExportAgentOriginalRequest& request) {
  lifecycle::originals::OriginalExportRequest exported;
  exported.fingerprint = CORVANE_TRY(export_fingerprint(request));
  exported.center_id = request.center_id;
  exported.original_id = request.original_id;
  exported.destination = request.destination;
  exported.request_id = request.request_id;
  AgentOriginalExportResult result;
  result.operation_id =
      CORVANE_TRY(lifecycle_result(service.catalog().request_agent_original_restore(exported)));
  result.affected = {request.center_id};
  result.value = request.destination;
  return result;
}

}  // namespace corvane::catalog
