/*
 * Pins the exact JSON text that write_skills_view makes from a skills snapshot, and the error it
 * gives when a path cannot be written as text. The first test places the same two agents in the
 * agent list and inside a skill's applications, so one expected string per agent serves both
 * places. Whole texts are compared, so a changed key order, a null in place of an absent key or a
 * lost escape fails the test.
 */
#include "corvane/shell/skills_view_answer.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

// The names and the path derive from the id: "codex" gives the key agents.codex and the path
// /home/u/.codex/skills.
catalog::AgentDescriptor agent(std::string id, bool available) {
  catalog::AgentDescriptor descriptor;
  descriptor.id = id;
  descriptor.display_name = "Agent " + id;
  descriptor.display_name_key = "agents." + id;
  descriptor.order = 2;
  // The quotes in the message bring string escaping under test. An available agent keeps the
  // default availability, which is written as a state with no code or message.
  if (!available) descriptor.availability = {false, "agent_not_detected", "Not \"found\""};
  descriptor.user_skills_path = "/home/u/." + id + "/skills";
  descriptor.can_create_root = available;
  // An agent without an icon has no icon key at all, unlike entryPath and reasonCode, which are
  // written as null.
  if (available) descriptor.icon = id;
  return descriptor;
}

TEST(SkillsViewAnswer, WritesTheViewInItsWireOrderAndForms) {
  bootstrap::SkillsSnapshot snapshot;
  snapshot.view.agents = {agent("claude-code", true), agent("codex", false)};
  snapshot.view.total = 2;

  catalog::SkillApplicationPlan pdf;
  pdf.id = "c1";
  pdf.name = "pdf";
  pdf.artifact_hash = "v2-aa";
  catalog::AgentEntryState enabled;
  enabled.state = catalog::AgentEntryStateKind::enabled;
  enabled.relation_exists = true;
  enabled.actions = {catalog::EntryAction::disable, catalog::EntryAction::reveal};
  enabled.entry_path = "/home/u/.claude-code/skills/pdf";
  enabled.content_relation = catalog::ContentRelation::same;
  // The fields left unset here show the defaults on the wire: relationExists false, actions an
  // empty array, entryPath null and no contentRelation key.
  catalog::AgentEntryState unavailable;
  unavailable.state = catalog::AgentEntryStateKind::unavailable;
  unavailable.reason_code = "agent_not_detected";
  pdf.applications = {{agent("claude-code", true), enabled, "r1"},
                      {agent("codex", false), unavailable, "r2"}};
  // The values are positional, and the wire order differs from them: "m1" comes first here but is
  // written last, as the revision.
  pdf.master = catalog::ApplicationSummary{"m1", "agent_not_detected",
                                           catalog::SkillApplicationCommand::disable,
                                           catalog::ApplicationAggregate::mixed};
  // With no applications and no master, the skill still carries both keys, as [] and null.
  catalog::SkillApplicationPlan notes;
  notes.id = "c2";
  notes.name = "notes";
  notes.artifact_hash = "v2-bb";
  snapshot.view.skills = {pdf, notes};
  snapshot.view.storage_issues = {{"op-1", "set_skill_applications", "prepared"}};

  const std::string claude =
      R"({"id":"claude-code","displayName":"Agent claude-code","displayNameKey":)"
      R"("agents.claude-code","order":2,"availability":{"state":"available"},)"
      R"("userSkillsPath":"/home/u/.claude-code/skills","canCreateRoot":true,"icon":"claude-code"})";
  // In a raw string the backslashes stay, so \"found\" here is the escaped JSON form.
  const std::string codex =
      R"({"id":"codex","displayName":"Agent codex","displayNameKey":"agents.codex","order":2,)"
      R"("availability":{"state":"unavailable","code":"agent_not_detected",)"
      R"("message":"Not \"found\""},"userSkillsPath":"/home/u/.codex/skills",)"
      R"("canCreateRoot":false})";
  auto written = write_skills_view(snapshot);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written,
            R"({"agents":[)" + claude + "," + codex + R"(],"total":2,"skills":[)" +
                R"({"id":"c1","name":"pdf","artifactHash":"v2-aa","applications":[)" +
                R"({"agent":)" + claude +
                R"(,"application":{"state":"enabled","relationExists":true,"reasonCode":null,)"
                R"("actions":["disable","reveal"],"entryPath":"/home/u/.claude-code/skills/pdf",)"
                R"("contentRelation":"same"},"revision":"r1"},)" +
                R"({"agent":)" + codex +
                R"(,"application":{"state":"unavailable","relationExists":false,)"
                R"("reasonCode":"agent_not_detected","actions":[],"entryPath":null},)"
                R"("revision":"r2"}],)"
                R"("master":{"disabledReason":"agent_not_detected","state":"mixed",)"
                R"("command":"disable","revision":"m1"}},)"
                R"({"id":"c2","name":"notes","artifactHash":"v2-bb","applications":[],)"
                R"("master":null}],)"
                R"("storageIssues":[{"operationId":"op-1","kind":"set_skill_applications",)"
                R"("state":"prepared"}]})");
}

TEST(SkillsViewAnswer, APathThatIsNotUnicodeFailsTheWholeAnswer) {
  bootstrap::SkillsSnapshot snapshot;
  auto broken = agent("codex", true);
  // The byte 0xff never occurs in UTF-8. The rest of the descriptor is ordinary, so this path
  // alone causes the error, and no partial JSON comes back.
  broken.user_skills_path = std::string("/home/\xff");
  snapshot.view.agents = {broken};
  auto written = write_skills_view(snapshot);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace corvane::shell
