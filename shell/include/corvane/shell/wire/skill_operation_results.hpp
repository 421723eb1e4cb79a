// The answers of the skill-changing commands that do not answer a skill summary, and of the
// previews whose confirmation or token the page hands back with the change: a content version
// (`value` the skill as it now is), an exported original (`value` the destination), a started
// source check (`value` the skill's source state), a removal, a synchronisation, and the source
// conflict, removal, agent conflict and original restore previews.
//
// Only paths can fail. A change that was made keeps its operation id in the failure, so the page
// learns that the change stands although its answer is lost. Plain functions; thread-safe.
#pragma once

#include <string>

#include "corvane/catalog/conflicts/agent_conflicts.hpp"
#include "corvane/catalog/content/local_content.hpp"
#include "corvane/catalog/originals/agent_originals.hpp"
#include "corvane/catalog/removal/skill_removal.hpp"
#include "corvane/catalog/sources/source_check.hpp"
#include "corvane/catalog/sources/source_conflicts.hpp"
#include "corvane/catalog/sources/source_sync.hpp"
#include "corvane/persistence/records/center_snapshot.hpp"
#include "corvane/shell/wire/result_json.hpp"

namespace corvane::shell::wire {

// ---- Records ----

// A library skill as a reference: `id`, `kind`, `name`, `artifactHash`, `originItemId`.
json::Status write_center_snapshot(std::string& out, const persistence::CenterSnapshot& center);
json::Status write_affected_center(std::string& out, const catalog::AffectedCenter& center);

// ---- Answers ----

// `save_skill_local_content`, `restore_skill_version`: `affected` the agents of the change.
Body skill_version_result_to_json_response(const catalog::ContentChangeReceipt& receipt);
// `export_agent_original`.
Body agent_original_export_to_json_response(const catalog::AgentOriginalExportResult& result);
// `check_skill_source`: the operation started, the skill, its source state as prepared.
Body source_check_result_to_json_response(const catalog::SourceCheckRunResult& result);
// `remove_skill`.
Body skill_removal_result_to_json_response(const catalog::SkillRemovalOutcome& outcome);
// `sync_skill_source`.
Body source_sync_result_to_json_response(const catalog::SourceSyncResult& result);
Body source_conflict_preview_to_json_response(const catalog::SourceConflictPreview& preview);
Body skill_removal_preview_to_json_response(const catalog::SkillRemovalPreview& preview);
Body agent_conflict_preview_to_json_response(const catalog::AgentConflictPreview& preview);
Body agent_original_restore_preview_to_json_response(
    const catalog::AgentOriginalRestorePreview& preview);

}  // namespace corvane::shell::wire
