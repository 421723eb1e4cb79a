/*
 * Pins the JSON answered after skill operations and for the previews shown before them. Results
 * carry an operation id, and if such an answer cannot be written, the error still names the
 * operation, because the change has already happened. Previews change nothing, so their failure
 * has no such addition. The failing cases use a path that is not UTF-8, which JSON text cannot
 * hold. demo_center and conflict_preview build records that several checks start from.
 */
#include "corvane/shell/wire/skill_operation_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace skill_operation_results_test {

using testing::record_json;

// 0xff is not a valid byte anywhere in UTF-8. Linux file names may still contain it, so a path
// like this can come from a real directory.
constexpr const char* k_not_utf8_path = "/home/u/.codex/skills/\xff";

// Filled by position: id, kind, name, artifact hash, origin item. The origin is left absent and is
// expected as null.
persistence::CenterSnapshot demo_center() {
  return {"c1", persistence::ContentKind::skill, "Demo", "v2-abc", std::nullopt};
}

TEST(SkillOperationResults, CenterSnapshotWritesKindAndANullOrigin) {
  EXPECT_EQ(record_json(demo_center(), write_center_snapshot),
            R"({"id":"c1","kind":"skill","name":"Demo","artifactHash":"v2-abc",)"
            R"("originItemId":null})");
  persistence::CenterSnapshot discovered = demo_center();
  discovered.origin_item_id = "item-1";
  EXPECT_EQ(record_json(discovered, write_center_snapshot),
            R"({"id":"c1","kind":"skill","name":"Demo","artifactHash":"v2-abc",)"
            R"("originItemId":"item-1"})");
}

TEST(SkillOperationResults, VersionResultCarriesTheSkillAsItNowIs) {
  // The operation id comes first, then the agents touched, then the whole snapshot under value.
  // The snapshot is nested in the same form that write_center_snapshot gives on its own.
  EXPECT_EQ(skill_version_result_to_json_response({"op-1", {"claude-code", "codex"}, demo_center()})
                .value(),
            R"({"operationId":"op-1","affected":["claude-code","codex"],"value":{"id":"c1",)"
            R"("kind":"skill","name":"Demo","artifactHash":"v2-abc","originItemId":null}})");
  // A save that touched no agent still writes `affected`, as an empty array.
  EXPECT_EQ(skill_version_result_to_json_response({"op-2", {}, demo_center()}).value(),
            R"({"operationId":"op-2","affected":[],"value":{"id":"c1","kind":"skill",)"
            R"("name":"Demo","artifactHash":"v2-abc","originItemId":null}})");
}

TEST(SkillOperationResults, ExportAnswersTheDestinationAndNamesTheExportThatCannotBeShown) {
  catalog::AgentOriginalExportResult result{"op-3", {"c1"}, "/home/u/Exports/demo"};
  EXPECT_EQ(agent_original_export_to_json_response(result).value(),
            R"({"operationId":"op-3","affected":["c1"],"value":"/home/u/Exports/demo"})");

  // Only the destination changes, so the failure comes from the path and not from the id or the
  // affected list.
  result.value = k_not_utf8_path;
  Body body = agent_original_export_to_json_response(result);
  ASSERT_FALSE(body.has_value());
  // The id is available as a field of the error as well as inside the rejection text, so code need
  // not search the message for it.
  EXPECT_EQ(body.error().applied_operation_id, "op-3");
  EXPECT_EQ(body.error().rejection(),
            "\"JSON error: path contains invalid UTF-8 characters; the change was made as "
            "operation op-3, but its result cannot be shown\"");
}

TEST(SkillOperationResults, SourceCheckAnswersTheStartedOperationAndTheSkillAlone) {
  // The result has one skill id and no list of its own, and the answer builds affected from it: c1
  // becomes ["c1"].
  catalog::SourceCheckRunResult started;
  started.operation_id = "0190-op";
  started.skill_id = "c1";
  // A check that has just started knows its source and little else. The details not yet known are
  // answered as null and keep their keys.
  started.snapshot.state = persistence::SourceCheckState::unchecked;
  started.snapshot.source_id = "s1";
  EXPECT_EQ(source_check_result_to_json_response(started).value(),
            R"({"operationId":"0190-op","affected":["c1"],"value":{"state":"unchecked",)"
            R"("sourceId":"s1","sourceName":null,"sourceRevision":null,)"
            R"("checkedArtifactHash":null,"observedContentHash":null,"confirmation":null,)"
            R"("reasonCode":null,"checkedAt":null}})");
}

TEST(SkillOperationResults, RemovalResultListsWhatItLeftInPlace) {
  // An empty list of preserved entries is written as [], so a removal that left nothing behind has
  // the same shape as one that did.
  EXPECT_EQ(skill_removal_result_to_json_response({"op-4", "c1", {}}).value(),
            R"({"operationId":"op-4","removedCenterId":"c1","preservedUnknownEntries":[]})");
  EXPECT_EQ(skill_removal_result_to_json_response(
                {"op-4", "c1", {"/home/u/.codex/skills/demo", "/home/u/.claude/skills/demo"}})
                .value(),
            R"({"operationId":"op-4","removedCenterId":"c1","preservedUnknownEntries":)"
            R"(["/home/u/.codex/skills/demo","/home/u/.claude/skills/demo"]})");

  // The skill is gone; the answer must say so even when an entry name is not UTF-8.
  Body body = skill_removal_result_to_json_response({"op-4", "c1", {k_not_utf8_path}});
  ASSERT_FALSE(body.has_value());
  // The id must survive the failure, or a client could not tell a removal that took place from one
  // that was refused.
  EXPECT_EQ(body.error().applied_operation_id, "op-4");
}

TEST(SkillOperationResults, SourceSyncWritesNullErrorsAfterVersionRecorded) {
  // Saving the center, syncing the source and recording the version are reported by separate
  // flags, so the answer can describe an operation that got only part of the way.
  catalog::SourceSyncResult synced;
  synced.operation_id = "op-5";
  synced.affected = {"codex"};
  synced.center_saved = true;
  synced.source_synced = true;
  synced.saved_artifact_hash = "v2-abc";
  synced.version_recorded = true;
  EXPECT_EQ(source_sync_result_to_json_response(synced).value(),
            R"({"operationId":"op-5","affected":["codex"],"centerSaved":true,)"
            R"("sourceSynced":true,"savedArtifactHash":"v2-abc","versionRecorded":true,)"
            R"("sourceErrorCode":null,"sourceErrorMessage":null})");

  // The center stays saved while the source sync fails. This is a normal answer with the code and
  // message filled in, not an error of the body, and a client has to look at sourceSynced to
  // notice it.
  synced.source_synced = false;
  synced.source_error_code = "source_changed";
  synced.source_error_message = "source_changed";
  EXPECT_EQ(source_sync_result_to_json_response(synced).value(),
            R"({"operationId":"op-5","affected":["codex"],"centerSaved":true,)"
            R"("sourceSynced":false,"savedArtifactHash":"v2-abc","versionRecorded":true,)"
            R"("sourceErrorCode":"source_changed","sourceErrorMessage":"source_changed"})");
}

// The two confirmations are separate texts for the two ways to settle the conflict, and have
// different values here so that a mix-up would show. One affected center has an entry path and the
// other has none.
catalog::SourceConflictPreview conflict_preview() {
  catalog::SourceConflictPreview preview;
  preview.keep_center_confirmation = "keep";
  preview.save_center_then_sync_confirmation = "save";
  preview.center_id = "c1";
  preview.saved_artifact_hash = "v2-saved";
  preview.actual_content_hash = "v2-edited";
  preview.source_revision = "12";
  preview.source_content_hash = "v2-source";
  preview.affected_centers = {{"c1", "Demo", {"/home/u/.codex/skills/demo"}}, {"c2", "Copy", {}}};
  preview.git_available = false;
  return preview;
}

TEST(SkillOperationResults, SourceConflictPreview) {
  EXPECT_EQ(source_conflict_preview_to_json_response(conflict_preview()).value(),
            R"({"keepCenterConfirmation":"keep","saveCenterThenSyncConfirmation":"save",)"
            R"("centerId":"c1","savedArtifactHash":"v2-saved","actualContentHash":"v2-edited",)"
            R"("sourceRevision":"12","sourceContentHash":"v2-source","affectedCenters":[)"
            R"({"centerId":"c1","name":"Demo","managedEntryPaths":["/home/u/.codex/skills/demo"]},)"
            R"({"centerId":"c2","name":"Copy","managedEntryPaths":[]}],"gitAvailable":false})");

  catalog::SourceConflictPreview unwritable = conflict_preview();
  // The bad path sits in the second center, after the first has been written, and the whole
  // preview must still fail.
  unwritable.affected_centers[1].managed_entry_paths = {k_not_utf8_path};
  Body body = source_conflict_preview_to_json_response(unwritable);
  ASSERT_FALSE(body.has_value());
  // The rejection ends after the reason, without the words about a change that was made, since a
  // preview has no operation to name.
  EXPECT_EQ(body.error().rejection(), "\"JSON error: path contains invalid UTF-8 characters\"");
}

TEST(SkillOperationResults, RemovalPreviewOfASkillWithoutSourceOrSubagents) {
  // The fields left alone show their empty forms: [] for the lists, null for the source ids and 0
  // for the version count.
  catalog::SkillRemovalPreview preview;
  preview.confirmation = "confirm";
  preview.impact.center_id = "c1";
  preview.impact.name = "Demo";
  preview.impact.artifact_hash = "v2-abc";
  EXPECT_EQ(skill_removal_preview_to_json_response(preview).value(),
            R"({"originalContents":[],"confirmation":"confirm","impact":{"centerId":"c1",)"
            R"("name":"Demo","artifactHash":"v2-abc","directAgentIds":[],"managedEntryPaths":[],)"
            R"("sourceId":null,"sourceItemId":null,"versionCount":0,"subagents":[]}})");

  // Filled by position: id, center, agent, entry path, creation time. In the answer
  // originalContents comes before the confirmation, and subagents close the impact object.
  preview.original_contents = {{"o1", "c1", "codex", "/home/u/.codex/skills/demo", 5}};
  preview.impact.subagents = {{"sa-1", "Reviewer", 0, {"codex"}}};
  EXPECT_EQ(skill_removal_preview_to_json_response(preview).value(),
            R"({"originalContents":[{"id":"o1","centerId":"c1","agentId":"codex",)"
            R"("entryPath":"/home/u/.codex/skills/demo","createdAt":5}],"confirmation":"confirm",)"
            R"("impact":{"centerId":"c1","name":"Demo","artifactHash":"v2-abc",)"
            R"("directAgentIds":[],"managedEntryPaths":[],"sourceId":null,"sourceItemId":null,)"
            R"("versionCount":0,"subagents":[{"subagentId":"sa-1","name":"Reviewer",)"
            R"("revision":0,"agentIds":["codex"]}]}})");
}

TEST(SkillOperationResults, AgentConflictPreviewWithAndWithoutCandidate) {
  // The candidate item is absent at first and is answered as null. The relation and the token have
  // to be given in either case.
  catalog::AgentConflictPreview preview{"c1",
                                        "codex",
                                        std::nullopt,
                                        "/home/u/.codex/skills/demo",
                                        catalog::ContentRelation::different,
                                        "token"};
  EXPECT_EQ(agent_conflict_preview_to_json_response(preview).value(),
            R"({"centerId":"c1","agentId":"codex","candidateItemId":null,)"
            R"("entryPath":"/home/u/.codex/skills/demo","relation":"different",)"
            R"("useCenterToken":"token"})");
  preview.candidate_item_id = "item-1";
  preview.relation = catalog::ContentRelation::same;
  EXPECT_EQ(agent_conflict_preview_to_json_response(preview).value(),
            R"({"centerId":"c1","agentId":"codex","candidateItemId":"item-1",)"
            R"("entryPath":"/home/u/.codex/skills/demo","relation":"same",)"
            R"("useCenterToken":"token"})");
  // The other fields were written correctly just above, so the entry path alone makes this answer
  // fail.
  preview.entry_path = k_not_utf8_path;
  EXPECT_FALSE(agent_conflict_preview_to_json_response(preview).has_value());
}

TEST(SkillOperationResults, AgentOriginalRestorePreview) {
  // The original is nested in the same form as an entry of originalContents in the removal
  // preview, and its creation time is a plain number in both.
  catalog::AgentOriginalRestorePreview preview{
      {"o1", "c1", "codex", "/home/u/.codex/skills/demo", 1700000000}, "confirm"};
  EXPECT_EQ(agent_original_restore_preview_to_json_response(preview).value(),
            R"({"original":{"id":"o1","centerId":"c1","agentId":"codex",)"
            R"("entryPath":"/home/u/.codex/skills/demo","createdAt":1700000000},)"
            R"("confirmation":"confirm"})");
}

}  // namespace skill_operation_results_test
}  // namespace corvane::shell::wire
