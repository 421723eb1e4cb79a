/*
 * Pins the exact JSON text of the subagent responses, key order included, by building each view or
 * result in memory and comparing the whole string. Snapshot, preview, command result, operation
 * record and agent choices each go through their own function, whose result is unwrapped with
 * value(). The snapshot and preview tests share one descriptor and its JSON text, so those two
 * must change together. The one expected failure is a path that is not valid UTF-8.
 */
#include "corvane/shell/wire/subagent_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace subagent_results_test {

using testing::record_json;

// Sets neither an availability nor a flag for creating the root, so the "available" state and the
// true canCreateRoot in k_agent_json come from defaults.
subagents::AgentDescriptor agent() {
  subagents::AgentDescriptor descriptor;
  descriptor.id = "codex";
  descriptor.display_name = "Codex";
  descriptor.display_name_key = "agents.codex";
  descriptor.order = 1;
  descriptor.user_skills_path = "/h/.codex/skills";
  return descriptor;
}

// The text agent() must serialize to. It is spliced in wherever an agent is nested, so a changed
// descriptor key is edited here once.
constexpr const char* k_agent_json =
    R"({"id":"codex","displayName":"Codex","displayNameKey":"agents.codex","order":1,)"
    R"("availability":{"state":"available"},"userSkillsPath":"/h/.codex/skills",)"
    R"("canCreateRoot":true})";

TEST(SubagentResults, AnEmptyViewHasFiveEmptyArraysInOrder) {
  EXPECT_EQ(subagents_snapshot_to_json_response({}).value(),
            R"({"subagents":[],"agents":[],"agentReferences":[],"members":[],"storageIssues":[]})");
}

TEST(SubagentResults, AFullView) {
  subagents::SubagentsSnapshot view;
  subagents::SubagentView entry;
  // The empty fourth field is the role prompt, which must come out as "" and not as null. The 3 is
  // the revision.
  entry.subagent = {"sa1", "Reviewer", "Reviews code", "", 3, {{"demo"}}};
  // The two nullopt are the description and the reason code; both keys stay in the output with
  // null.
  entry.members = {{"demo", "Demo", std::nullopt, std::nullopt}};
  entry.agent_ids = {"codex"};
  // The two installations cover both ends: this one has every field set, the next just its agent
  // id, so its null revision and its two "not_installed" states are defaults.
  subagents::SubagentInstallationState installed;
  installed.agent_id = "codex";
  installed.installed = true;
  installed.revision = 2;
  installed.configuration_state = subagents::ConfigurationState::outdated;
  installed.dependency_issues = {{"demo", "skill_not_enabled"}};
  installed.load_state = subagents::LoadState::unverified;
  installed.diagnostics = {"subagent_definition_outdated"};
  subagents::SubagentInstallationState missing;
  missing.agent_id = "claude-code";
  entry.installations = {installed, missing};
  view.subagents = {entry};
  // The last capability field is the minimum version for an empty prompt, absent here and written
  // as null.
  view.agents = {{agent(), {true, "toml", "restart", std::nullopt}}};
  view.agent_references = {{agent(), subagents::AgentReferenceState::probe_failed}};
  view.members = {{"demo", "Demo", "Writes demos", "skill_unavailable"}};
  view.storage_issues = {{"op", "subagent", "prepared"}};
  // The std::string around the first literal is needed because k_agent_json is a const char*, and
  // + cannot join two C strings.
  EXPECT_EQ(subagents_snapshot_to_json_response(view).value(),
            std::string(
                R"({"subagents":[{"subagent":{"id":"sa1","name":"Reviewer",)"
                R"("description":"Reviews code","rolePrompt":"","revision":3,)"
                R"("members":[{"nameKey":"demo"}]},"members":[{"nameKey":"demo","name":"Demo",)"
                R"("description":null,"reasonCode":null}],"agentIds":["codex"],"reasonCode":null,)"
                R"("installations":[{"agentId":"codex","installed":true,"revision":2,)"
                R"("configurationState":"outdated","dependencyIssues":[{"nameKey":"demo",)"
                R"("reasonCode":"skill_not_enabled"}],"loadState":"unverified",)"
                R"("diagnostics":["subagent_definition_outdated"]},{"agentId":"claude-code",)"
                R"("installed":false,"revision":null,"configurationState":"not_installed",)"
                R"("dependencyIssues":[],"loadState":"not_installed","diagnostics":[]}]}],)"
                R"("agents":[{"agent":)") +
                k_agent_json +
                R"(,"capability":{"supported":true,"mechanism":"toml","reload":"restart",)"
                R"("emptyPromptMinimumVersion":null}}],"agentReferences":[{"agent":)" +
                k_agent_json +
                R"(,"state":"probe_failed"}],"members":[{"nameKey":"demo","name":"Demo",)"
                R"("description":"Writes demos","reasonCode":"skill_unavailable"}],)"
                R"("storageIssues":[{"operationId":"op","kind":"subagent","state":"prepared"}]})");
}

TEST(SubagentResults, PreviewAndItsPathFailure) {
  subagents::SubagentPreview preview;
  preview.confirmation = "abc";
  subagents::SubagentPreviewItem change{
      agent(), "sa1", subagents::PreviewAction::uninstall, {"/h/.codex/agents/reviewer.toml"}, {}};
  preview.agents = {change};
  EXPECT_EQ(subagent_preview_to_json_response(preview).value(),
            std::string(R"({"confirmation":"abc","agents":[{"agent":)") + k_agent_json +
                R"(,"subagentId":"sa1","action":"uninstall",)"
                R"("paths":["/h/.codex/agents/reviewer.toml"],"diagnostics":[]}],)"
                R"("unchanged":false})");
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON string form. The whole response
  // fails, although the first path is still valid. The hex escape ends at the dot, which is not a
  // hex digit.
  preview.agents[0].paths.push_back("/h/\xff.toml");
  EXPECT_FALSE(subagent_preview_to_json_response(preview).has_value());
}

TEST(SubagentResults, CommandResultWritesCleanupBeforeStateAndTheOperationStateTheOtherWay) {
  EXPECT_EQ(subagent_command_result_to_json_response({}).value(),
            R"({"operationId":null,"cleanupPending":false,"state":"completed","unchanged":false})");
  // The flag is independent of the state, which stays "completed".
  subagents::SubagentCommandResult unchanged;
  unchanged.unchanged = true;
  EXPECT_EQ(subagent_command_result_to_json_response(unchanged).value(),
            R"({"operationId":null,"cleanupPending":false,"state":"completed","unchanged":true})");
  // The fields are id, cleanup pending, unchanged, state, so the true belongs to cleanupPending
  // and the false to unchanged, which the text puts after the state.
  subagents::SubagentCommandResult done{"op-1", true, false, persistence::MutationState::committed};
  EXPECT_EQ(subagent_command_result_to_json_response(done).value(),
            R"({"operationId":"op-1","cleanupPending":true,"state":"committed",)"
            R"("unchanged":false})");

  EXPECT_EQ(optional_subagent_operation_to_json_response(std::nullopt).value(), "null");
  // The subagent ids go in as sa2, sa1 and are expected as sa1, sa2: the output is sorted and does
  // not depend on the order given here.
  subagents::SubagentOperationRecord record{
      "op-1", {"sa2", "sa1"}, {"codex"}, true, persistence::MutationState::rolled_back};
  EXPECT_EQ(optional_subagent_operation_to_json_response(record).value(),
            R"({"operationId":"op-1","state":"rolled_back","cleanupPending":true,)"
            R"("subagentIds":["sa1","sa2"],"agentIds":["codex"]})");
}

TEST(SubagentResults, AgentChoicesOmitTheReasonOfAnAvailableAgent) {
  // Unlike the absent values in the other responses, which are written as null, a missing reason
  // drops its key altogether.
  base::AgentInvocationDescriptor ready{
      "codex", "Codex", true, std::nullopt, {base::AgentOutputFormat::text}};
  base::AgentInvocationDescriptor missing{
      "claude-code", "Claude Code", false, "program_not_found", {}};
  EXPECT_EQ(agent_choices_to_json_response({ready, missing}).value(),
            R"([{"agentId":"codex","displayName":"Codex","available":true,)"
            R"("supportedOutputFormats":["text"]},{"agentId":"claude-code",)"
            R"("displayName":"Claude Code","available":false,)"
            R"("unavailableReason":"program_not_found","supportedOutputFormats":[]}])");
  EXPECT_EQ(agent_choices_to_json_response({}).value(), "[]");
}

}  // namespace subagent_results_test
}  // namespace corvane::shell::wire
