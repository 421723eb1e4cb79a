/*
 * Checks the JSON text that catalog and lifecycle records are written as, so key order and the
 * choice between null and an omitted key are fixed here. Small builders make agents, an
 * application line and a skill, and constants hold the text expected for them; larger tests nest
 * those constants as the records are nested. record_json runs a single writer, while the functions
 * ending in to_json_response give a whole body or an error. A path that is not valid UTF-8 makes
 * writing fail, and the message differs when a change had already been made.
 */
#include "corvane/shell/wire/skills_results.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace corvane::shell::wire {
namespace skills_results_test {

using testing::record_json;

// Leaves availability at its default, which is written as available, and leaves icon unset.
// codex() sets both, so the two builders cover both sides of these fields.
catalog::AgentDescriptor claude() {
  catalog::AgentDescriptor agent;
  agent.id = "claude-code";
  agent.display_name = "Claude Code";
  agent.display_name_key = "agents.claude-code";
  agent.order = 0;
  agent.user_skills_path = "/home/u/.claude/skills";
  agent.can_create_root = true;
  return agent;
}

catalog::AgentDescriptor codex() {
  catalog::AgentDescriptor agent;
  agent.id = "codex";
  agent.display_name = "Codex";
  agent.display_name_key = "agents.codex";
  agent.order = 65535;
  // The parts are the available flag, the code and the message. Code and message appear in the
  // JSON of an unavailable agent; an available one gets a state alone.
  agent.availability = {false, "agent_missing", "Codex is not installed"};
  agent.user_skills_path = "/home/u/.codex/skills";
  agent.can_create_root = false;
  agent.icon = "codex.svg";
  return agent;
}

// Must match claude() to the character. A change to the builder also has to reach the copy inside
// k_enabled_line_json.
constexpr const char* k_claude_json =
    R"({"id":"claude-code","displayName":"Claude Code","displayNameKey":"agents.claude-code",)"
    R"("order":0,"availability":{"state":"available"},"userSkillsPath":"/home/u/.claude/skills",)"
    R"("canCreateRoot":true})";

catalog::AgentApplicationPlan enabled_line() {
  catalog::AgentEntryState state;
  state.state = catalog::AgentEntryStateKind::enabled;
  state.relation_exists = true;
  state.actions = {catalog::EntryAction::disable, catalog::EntryAction::reveal};
  state.entry_path = "/home/u/.claude/skills/demo";
  state.content_relation = catalog::ContentRelation::same;
  return {claude(), state, "rev-line"};
}

// The agent's text is spelled out again because k_claude_json is a pointer, and only literals are
// joined by standing side by side.
constexpr const char* k_enabled_line_json =
    R"({"agent":{"id":"claude-code","displayName":"Claude Code",)"
    R"("displayNameKey":"agents.claude-code","order":0,"availability":{"state":"available"},)"
    R"("userSkillsPath":"/home/u/.claude/skills","canCreateRoot":true},)"
    R"("application":{"state":"enabled","relationExists":true,"reasonCode":null,)"
    R"("actions":["disable","reveal"],"entryPath":"/home/u/.claude/skills/demo",)"
    R"("contentRelation":"same"},"revision":"rev-line"})";

// The line and the master carry different revisions, rev-line and rev-skill, so a writer that took
// the wrong one would be caught.
catalog::SkillApplicationPlan demo_skill() {
  catalog::SkillApplicationPlan skill;
  skill.id = "c1";
  skill.name = "Demo";
  skill.artifact_hash = "v2-abc";
  skill.applications = {enabled_line()};
  skill.master = catalog::ApplicationSummary{"rev-skill", std::nullopt,
                                             catalog::SkillApplicationCommand::disable,
                                             catalog::ApplicationAggregate::on};
  return skill;
}

// Joined at run time, with a std::string in front because two plain pointers cannot be added. The
// constant it uses is fixed at compile time and so is ready before this one.
const std::string k_demo_skill_json =
    std::string(R"({"id":"c1","name":"Demo","artifactHash":"v2-abc",)") + R"("applications":[)" +
    k_enabled_line_json +
    R"(],"master":{"state":"on","command":"disable",)"
    R"("revision":"rev-skill"}})";

// An absent icon has no key at all, so a consumer has to test for the key and not for null.
TEST(SkillsResults, AgentDescriptorOmitsAnAbsentIcon) {
  EXPECT_EQ(record_json(claude(), write_agent_descriptor), k_claude_json);
  EXPECT_EQ(record_json(codex(), write_agent_descriptor),
            R"({"id":"codex","displayName":"Codex","displayNameKey":"agents.codex",)"
            R"("order":65535,"availability":{"state":"unavailable","code":"agent_missing",)"
            R"("message":"Codex is not installed"},"userSkillsPath":"/home/u/.codex/skills",)"
            R"("canCreateRoot":false,"icon":"codex.svg"})");
}

TEST(SkillsResults, ApplicationStateWritesNullsAndOmitsTheContentRelation) {
  EXPECT_EQ(record_json(enabled_line(), write_skill_application), k_enabled_line_json);
  // A default state shows three ways of writing nothing: reasonCode and entryPath are null,
  // actions is an empty array, and contentRelation has no key.
  EXPECT_EQ(record_json(catalog::AgentEntryState{}, write_agent_application_state),
            R"({"state":"disabled","relationExists":false,"reasonCode":null,"actions":[],)"
            R"("entryPath":null})");
  catalog::AgentEntryState attention;
  attention.state = catalog::AgentEntryStateKind::needs_attention;
  attention.reason_code = "target_occupied";
  attention.actions = {catalog::EntryAction::enable};
  attention.entry_path = "/e";
  attention.content_relation = catalog::ContentRelation::different;
  EXPECT_EQ(record_json(attention, write_agent_application_state),
            R"({"state":"needs_attention","relationExists":false,)"
            R"("reasonCode":"target_occupied","actions":["enable"],"entryPath":"/e",)"
            R"("contentRelation":"different"})");
}

TEST(SkillsResults, MasterStateStartsWithItsDisabledReasonWhenItHasOne) {
  catalog::ApplicationSummary master{"r", std::nullopt, catalog::SkillApplicationCommand::enable,
                                     catalog::ApplicationAggregate::mixed};
  EXPECT_EQ(record_json(master, write_master_application_state),
            R"({"state":"mixed","command":"enable","revision":"r"})");
  // The same record is written again, so only the added first key and the move from mixed to off
  // may differ. The command stays enable even though a reason is set.
  master.disabled_reason = "agent_unavailable";
  master.state = catalog::ApplicationAggregate::off;
  EXPECT_EQ(record_json(master, write_master_application_state),
            R"({"disabledReason":"agent_unavailable","state":"off","command":"enable",)"
            R"("revision":"r"})");
}

TEST(SkillsResults, SkillSummaryWritesAMissingMasterAsNull) {
  EXPECT_EQ(record_json(demo_skill(), write_skill_summary), k_demo_skill_json);
  // Here the missing master keeps its key with null, unlike an unset icon or disabledReason, whose
  // keys vanish.
  catalog::SkillApplicationPlan bare{"c2", "Bare", "v2-def", {}, std::nullopt};
  EXPECT_EQ(record_json(bare, write_skill_summary),
            R"({"id":"c2","name":"Bare","artifactHash":"v2-def","applications":[],)"
            R"("master":null})");
}

TEST(SkillsResults, SkillsViewPutsTheTotalAfterTheAgentsAndAlwaysWritesStorageIssues) {
  catalog::SkillsView view;
  view.agents = {claude()};
  view.skills = {demo_skill()};
  view.total = 1;
  // In the text the total stands between agents and skills. storageIssues is written though empty,
  // while the empty list of left-out agents leaves no key.
  EXPECT_EQ(skills_snapshot_to_json_response(view).value(),
            std::string(R"({"agents":[)") + k_claude_json + R"(],"total":1,"skills":[)" +
                k_demo_skill_json + R"(],"storageIssues":[]})");
  // Only the end of the body is searched for, as the rest was compared above. The closing brace in
  // the piece shows that the issues come last when no agents are left out.
  view.storage_issues = {{"op-9", "skill_removal", "committed"}};
  EXPECT_NE(skills_snapshot_to_json_response(view).value().find(
                R"("storageIssues":[{"operationId":"op-9","kind":"skill_removal",)"
                R"("state":"committed"}]})"),
            std::string::npos);
}

TEST(SkillsResults, SkillsViewEndsWithTheAgentsLeftOutOnlyWhenThereAreAny) {
  catalog::SkillsView view;
  catalog::AgentDescriptor linked = claude();
  linked.availability = {false, "unsafe_root",
                         "Agent Skills root contains a symbolic link or junction"};
  // The agent is put in this list alone, so its text in the body cannot have come from agents.
  view.left_out_agents = {linked};
  const std::string text = skills_snapshot_to_json_response(view).value();
  // ends_with fixes the place as well as the text. The body is streamed because a failed
  // true-or-false check would not show it.
  EXPECT_TRUE(text.ends_with(
      R"("storageIssues":[],"leftOutAgents":[{"id":"claude-code","displayName":"Claude Code",)"
      R"("displayNameKey":"agents.claude-code","order":0,"availability":{"state":"unavailable",)"
      R"("code":"unsafe_root","message":"Agent Skills root contains a symbolic link or junction"},)"
      R"("userSkillsPath":"/home/u/.claude/skills","canCreateRoot":true}]})"))
      << text;
}

TEST(SkillsResults, AnAgentFolderThatIsNotUtf8FailsTheView) {
  catalog::SkillsView view;
  view.agents = {claude()};
  // The byte 0xff cannot occur in valid UTF-8. One such path fails the complete body, so no view
  // with the agent dropped is returned.
  view.agents[0].user_skills_path = "/home/\xff/skills";
  Body body = skills_snapshot_to_json_response(view);
  ASSERT_FALSE(body.has_value());
  // The rejection is itself a JSON string, which is why the expected text starts and ends with a
  // quote.
  EXPECT_EQ(body.error().rejection(), "\"JSON error: path contains invalid UTF-8 characters\"");
}

TEST(SkillsResults, ContentSourceSnapshot) {
  catalog::ContentSourceSnapshot none;
  // Only the state is set, yet the other eight keys are written as null, so the record has the
  // same nine keys as the filled one below.
  none.state = persistence::SourceCheckState::no_source;
  EXPECT_EQ(record_json(none, write_content_source_snapshot),
            R"({"state":"no_source","sourceId":null,"sourceName":null,"sourceRevision":null,)"
            R"("checkedArtifactHash":null,"observedContentHash":null,"confirmation":null,)"
            R"("reasonCode":null,"checkedAt":null})");
  // Filled by position, so swapping the two hashes would still compile: v2-old is the checked one
  // and v2-new the observed one.
  catalog::ContentSourceSnapshot checked{persistence::SourceCheckState::update_available,
                                         "s1",
                                         "Team skills",
                                         "7",
                                         "v2-old",
                                         "v2-new",
                                         "confirm-1",
                                         std::nullopt,
                                         60};
  EXPECT_EQ(record_json(checked, write_content_source_snapshot),
            R"({"state":"update_available","sourceId":"s1","sourceName":"Team skills",)"
            R"("sourceRevision":"7","checkedArtifactHash":"v2-old","observedContentHash":"v2-new",)"
            R"("confirmation":"confirm-1","reasonCode":null,"checkedAt":60})");
}

TEST(SkillsResults, SkillDetailWithAndWithoutDescription) {
  catalog::SkillDetail detail;
  detail.id = "c1";
  detail.name = "Demo";
  detail.artifact_hash = "v2-abc";
  detail.content_health = catalog::ContentHealth::modified;
  detail.source.state = persistence::SourceCheckState::unchecked;
  // value holds one of two alternatives, and state in the JSON tells which: unavailable brings a
  // code and a message, available brings a list. The later assignment replaces this one.
  detail.versions.value = catalog::SkillVersions::Unavailable{
      std::string(catalog::k_git_unavailable), std::string(catalog::k_git_capability_unavailable)};
  // Serves both expected bodies, because detail.source is not changed between them.
  const std::string source =
      R"({"state":"unchecked","sourceId":null,"sourceName":null,"sourceRevision":null,)"
      R"("checkedArtifactHash":null,"observedContentHash":null,"confirmation":null,)"
      R"("reasonCode":null,"checkedAt":null})";
  EXPECT_EQ(skill_detail_to_json_response(detail).value(),
            R"({"id":"c1","name":"Demo","artifactHash":"v2-abc","contentHealth":"modified",)"
            R"("source":)" +
                source +
                R"(,"applications":[],"versions":{"state":"unavailable","code":"git_unavailable",)"
                R"("message":"Git capability is unavailable"},"originalContents":[],)"
                R"("document":null})");

  detail.description = "Writes demos";
  detail.content_health = catalog::ContentHealth::ready;
  // The inner braces fill a nested record and true marks the version as current. The JSON flattens
  // the two, so current follows createdAt in the same object.
  catalog::ContentVersion version{{"v1", "c1", "v2-abc", "0123abcd", "import", 1700000000}, true};
  detail.versions.value = catalog::SkillVersions::Available{{version}};
  detail.original_contents = {{"o1", "c1", "codex", "/home/u/.codex/skills/demo", 5}};
  // The library's own SKILL.md, whose front matter stopped being readable on its third line.
  content_contracts::ContentSummary document;
  document.content_hash = "v2-abc";
  document.body = "---\nname: demo\n  bad: : x\n---\n# Demo\n";
  // Lines count from the opening dashes as 1, so name is on 2 and bad on 3. The JSON adds the file
  // name SKILL.md to this number.
  document.front_matter_issue = content_contracts::FrontMatterIssue{3};
  detail.document = document;
  // The document's missing description is null, while the skill's own was left out in the first
  // body, so the two follow different rules. In the raw literal a backslash and an n stand for the
  // JSON escape of the real line breaks in the body.
  EXPECT_EQ(skill_detail_to_json_response(detail).value(),
            R"({"id":"c1","name":"Demo","description":"Writes demos","artifactHash":"v2-abc",)"
            R"("contentHealth":"ready","source":)" +
                source +
                R"(,"applications":[],"versions":{"state":"available","versions":[{"id":"v1",)"
                R"("centerId":"c1","artifactHash":"v2-abc","gitRevision":"0123abcd",)"
                R"("reason":"import","createdAt":1700000000,"current":true}]},)"
                R"("originalContents":[{"id":"o1","centerId":"c1","agentId":"codex",)"
                R"("entryPath":"/home/u/.codex/skills/demo","createdAt":5}],)"
                R"("document":{"contentHash":"v2-abc","description":null,)"
                R"("body":"---\nname: demo\n  bad: : x\n---\n# Demo\n","bodyTruncated":false,)"
                R"("frontMatterIssue":{"file":"SKILL.md","line":3}}})");
}

TEST(SkillsResults, SkillOperationResult) {
  catalog::SkillOperationResult result{"op-1", {"c1:claude-code"}, demo_skill()};
  EXPECT_EQ(
      skill_operation_result_to_json_response(result).value(),
      R"({"operationId":"op-1","affected":["c1:claude-code"],"value":)" + k_demo_skill_json + "}");
  catalog::SkillOperationResult empty{"op-2", {}, demo_skill()};
  EXPECT_NE(skill_operation_result_to_json_response(empty).value().find(R"("affected":[])"),
            std::string::npos);
}

// The change stands when the skill could not be planned again; the answer still says what was
// done, and the page reloads for the view.
TEST(SkillsResults, ASkillOperationWithoutAFreshViewStillAnswersWhatItDid) {
  catalog::SkillOperationResult result{"op-1", {"c1:claude-code"}, std::nullopt};
  // Ties an absent value to view_stale() before the text is compared; the operation id and the
  // affected list must survive it.
  ASSERT_TRUE(result.view_stale());
  EXPECT_EQ(skill_operation_result_to_json_response(result).value(),
            R"({"operationId":"op-1","affected":["c1:claude-code"],"value":null})");
}

TEST(SkillsResults, ASkillOperationWhoseAnswerCannotBeWrittenNamesTheAppliedOperation) {
  catalog::SkillOperationResult result{"op-7", {"c1:claude-code"}, demo_skill()};
  // Spoils a path deep in the nested skill, so the operation's own fields are valid and only the
  // view cannot be written.
  result.value->applications[0].application.entry_path = "/home/u/\xfe";
  Body body = skill_operation_result_to_json_response(result);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().applied_operation_id, "op-7");
  // The plain view above gives only the part before the semicolon. The addition names op-7, so a
  // failed answer is not taken for a change that never happened.
  EXPECT_EQ(body.error().rejection(),
            "\"JSON error: path contains invalid UTF-8 characters; the change was made as "
            "operation op-7, but its result cannot be shown\"");
}

TEST(SkillsResults, SkillApplicationOperationOrNull) {
  // Having no receipt is a valid answer, the bare word null, and not an error.
  EXPECT_EQ(skill_application_operation_to_json_response(std::nullopt).value(), "null");
  catalog::ApplicationReceipt receipt{
      "op-1", "c1", {"claude-code", "codex"}, persistence::MutationState::rolled_back};
  EXPECT_EQ(skill_application_operation_to_json_response(receipt).value(),
            R"({"operationId":"op-1","centerId":"c1","agentIds":["claude-code","codex"],)"
            R"("state":"rolled_back"})");
}

TEST(SkillsResults, ContentRemovalImpact) {
  lifecycle::ContentRemovalImpact impact;
  impact.center_id = "c1";
  impact.name = "Demo";
  impact.artifact_hash = "v2-abc";
  EXPECT_EQ(record_json(impact, write_content_removal_impact),
            R"({"centerId":"c1","name":"Demo","artifactHash":"v2-abc","directAgentIds":[],)"
            R"("managedEntryPaths":[],"sourceId":null,"sourceItemId":null,"versionCount":0,)"
            R"("subagents":[]})");
  impact.direct_agent_ids = {"codex"};
  impact.managed_entry_paths = {"/home/u/.codex/skills/demo"};
  impact.source_id = "s1";
  impact.source_item_id = "i1";
  impact.version_count = 3;
  // The revision 0 has to appear as a number; zero does not count as absent.
  impact.subagents = {{"sa1", "Reviewer", 0, {"codex"}}};
  EXPECT_EQ(record_json(impact, write_content_removal_impact),
            R"({"centerId":"c1","name":"Demo","artifactHash":"v2-abc","directAgentIds":["codex"],)"
            R"("managedEntryPaths":["/home/u/.codex/skills/demo"],"sourceId":"s1",)"
            R"("sourceItemId":"i1","versionCount":3,"subagents":[{"subagentId":"sa1",)"
            R"("name":"Reviewer","revision":0,"agentIds":["codex"]}]})");
  // A valid path is already in the list, so one bad entry is enough to fail the record.
  // record_json returns the failure as text, which lets it be compared like a normal result.
  impact.managed_entry_paths.push_back("/\xff");
  EXPECT_EQ(record_json(impact, write_content_removal_impact),
            "FAILED: path contains invalid UTF-8 characters");
}

TEST(SkillsResults, ContentComparison) {
  content_contracts::ContentComparison equal;
  equal.library = {"v2-a", "Demo", "# Demo\n", false, std::nullopt};
  // Unset description and body become null, but an unset front matter issue has no key. The
  // truncated flag is written as given, even with no body.
  equal.incoming = {"v2-a", std::nullopt, std::nullopt, true, std::nullopt};
  EXPECT_EQ(content_comparison_to_json_response(equal).value(),
            R"({"library":{"contentHash":"v2-a","description":"Demo","body":"# Demo\n",)"
            R"("bodyTruncated":false},"incoming":{"contentHash":"v2-a","description":null,)"
            R"("body":null,"bodyTruncated":true},"changes":[],"totalChanges":0})");
  content_contracts::ContentComparison changed = equal;
  changed.changes = {{"SKILL.md", content_contracts::ContentChangeKind::modified},
                     {"extra.txt", content_contracts::ContentChangeKind::added}};
  // Far more than the two changes listed, so the writer has to use this number as given and not
  // count the list.
  changed.total_changes = 600;
  EXPECT_NE(content_comparison_to_json_response(changed).value().find(
                R"("changes":[{"path":"SKILL.md","change":"modified"},)"
                R"({"path":"extra.txt","change":"added"}],"totalChanges":600})"),
            std::string::npos);
}

}  // namespace skills_results_test
}  // namespace corvane::shell::wire
