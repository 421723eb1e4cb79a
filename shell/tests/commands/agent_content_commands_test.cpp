// An agent's own folder where a library skill belongs: compared, previewed, settled with the
// library skill (the folder kept as a saved original), and the original put back or written out.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"

namespace corvane::shell {
namespace agent_content_commands_test {

namespace fs = std::filesystem;
using bootstrap::testing::read_file;
using bootstrap::testing::skill_text;
using bootstrap::testing::write_file;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;

// Sends commands by name with JSON arguments through the harness, then checks each answer together
// with the events it emitted. The fixture tests start from one conflict: a library skill, and an
// ordinary folder standing where its link would go. A preview hands back a token or confirmation
// that the settling or restoring call has to carry, so previews come first; resolve() runs both
// steps and gives the later tests the id of a saved original. The last test has its own harness,
// because it switches an extension off before the runtime is built.
const std::vector<EmittedEvent> k_none;
const std::vector<EmittedEvent> k_skills{testing::skills_invalidated()};
// Compared as a whole vector, so the order matters: skills first, then discovery.
const std::vector<EmittedEvent> k_skills_then_discovery{testing::skills_invalidated(),
                                                        testing::discovery_invalidated()};

// Gives a new id on each call, so no two requests in a test share one unless the test keeps the
// string.
std::string uuid() { return base::Uuid::new_v4().to_string(); }

class AgentContentCommands : public ::testing::Test {
 protected:
  // A failed assertion or a skip in here keeps the test body from running, so the tests can count
  // on a built runtime with its agents loaded.
  void SetUp() override {
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
    harness.world().add_skill("center-pdf", "pdf");
    // Claude Code already has a folder of that name, with notes of its own.
    write_file(entry() / "SKILL.md", skill_text("pdf", "The agent's own pdf skill."));
    // This file exists only on the agent's side. It shows up as the difference in the comparison,
    // and later proves that a restored or exported folder is the agent's own content.
    write_file(entry() / "NOTES.md", "the agent had its own notes\n");
  }

  // An ordinary directory at first, and a symlink once the conflict is settled with the library
  // skill; the is_symlink checks tell the two states apart.
  fs::path entry() { return harness.world().home() / ".claude" / "skills" / "pdf"; }

  // Nothing is asserted here, so a caller checks the record before reading a token out of it.
  CallRecord preview() {
    return harness.call("preview_agent_conflict",
                        R"({"centerId":"center-pdf","agentId":"claude-code"})");
  }

  // Both values are spliced in without escaping, so they must hold no quotes or backslashes.
  std::string resolve_request(const std::string& token, const std::string& request_id) {
    return R"({"request":{"centerId":"center-pdf","agentId":"claude-code",)"
           R"("choice":"use_center","previewToken":")" +
           token + R"(","requestId":")" + request_id + R"("}})";
  }

  // Settles the conflict with the library skill; the id of the original it saved.
  std::string resolve() {
    // The checks in this helper are EXPECT, since gtest's ASSERT macros can only be used in
    // functions returning void.
    CallRecord previewed = preview();
    EXPECT_TRUE(previewed.resolved) << format_call(previewed);
    CallRecord resolved = harness.call(
        "resolve_agent_conflict",
        resolve_request(previewed.value().find("useCenterToken")->as_string(), uuid()));
    EXPECT_TRUE(resolved.resolved) << format_call(resolved);
    // The saved original's id is read from the removal preview, which lists the originals kept for
    // the skill. A test settles only once, so the first entry is the one wanted.
    auto removal = harness.services()->preview_skill_removal("center-pdf");
    EXPECT_TRUE(removal.has_value());
    // An empty id stands for failure; callers assert that it is not empty before building requests
    // with it.
    if (!removal || removal->original_contents.empty()) return {};
    return removal->original_contents.front().id;
  }

  // gtest makes a new fixture object for each test, so a folder settled or deleted in one test
  // does not carry over to the next through this member.
  CommandHarness harness;
};

TEST_F(AgentContentCommands, TheAgentsFolderIsComparedWithTheLibrarySkill) {
  CallRecord compared =
      harness.call("compare_agent_content", R"({"centerId":"center-pdf","agentId":"claude-code"})");
  ASSERT_TRUE(compared.resolved) << format_call(compared);
  EXPECT_EQ(compared.events, k_none);
  json::Value value = compared.value();
  // Only a lower bound: besides the extra NOTES.md, the two SKILL.md texts differ as well.
  EXPECT_GE(value.find("totalChanges")->as_unsigned(), 1u);
  EXPECT_TRUE(value.find("library")->find("body")->as_string().find("Does pdf things.") !=
              std::string::npos);
  bool notes_added = false;
  for (const auto& change : value.find("changes")->as_array()) {
    if (change.find("path")->as_string() == "NOTES.md") {
      // The library skill is the base of the comparison, so a file that only the agent's folder
      // has counts as "added", not "removed". With no NOTES.md entry the flag stays false and the
      // check below fails.
      notes_added = change.find("change")->as_string() == "added";
    }
  }
  EXPECT_TRUE(notes_added) << compared.json;
  // Unchanged content, unchanged answer.
  EXPECT_EQ(
      harness.call("compare_agent_content", R"({"centerId":"center-pdf","agentId":"claude-code"})")
          .json,
      compared.json);

  // With the folder gone there is nothing left to compare, and the command answers with an error
  // code rather than an empty list of changes.
  fs::remove_all(entry());
  CallRecord gone =
      harness.call("compare_agent_content", R"({"centerId":"center-pdf","agentId":"claude-code"})");
  EXPECT_EQ(gone.code(), "agent_conflict_stale") << format_call(gone);
  EXPECT_EQ(gone.events, k_none);
}

TEST_F(AgentContentCommands, APreviewedConflictIsSettledWithTheLibrarySkill) {
  CallRecord previewed = preview();
  ASSERT_TRUE(previewed.resolved) << format_call(previewed);
  EXPECT_EQ(previewed.events, k_none);
  json::Value value = previewed.value();
  EXPECT_EQ(value.find("relation")->as_string(), "different");
  EXPECT_TRUE(value.find("candidateItemId")->is_null());
  const std::string token = value.find("useCenterToken")->as_string();
  EXPECT_EQ(token.size(), 64u);
  // A null candidate is no candidate.
  EXPECT_EQ(harness
                .call("preview_agent_conflict",
                      R"({"centerId":"center-pdf","agentId":"claude-code","candidateItemId":null})")
                .json,
            previewed.json);
  CallRecord mistyped =
      harness.call("preview_agent_conflict",
                   R"({"centerId":"center-pdf","agentId":"claude-code","candidateItemId":5})");
  // Arguments of the wrong type come back as a plain JSON string, hence the escaped quote at the
  // start of the expected prefix.
  EXPECT_TRUE(mistyped.json.starts_with("\"invalid args `candidateItemId`")) << mistyped.json;

  // Not a request id: refused, and both views are still announced.
  CallRecord unusable = harness.call("resolve_agent_conflict", resolve_request(token, "later"));
  // The token is still good at this point, so the request id "later" is the only thing wrong with
  // the request.
  EXPECT_EQ(unusable.code(), "invalid_application_request") << format_call(unusable);
  EXPECT_EQ(unusable.events, k_skills_then_discovery);

  // The folder changed since the preview: its token no longer settles it.
  write_file(entry() / "MORE.md", "a later change\n");
  // A fresh request id with the old token, so the added file alone accounts for the refusal.
  CallRecord stale = harness.call("resolve_agent_conflict", resolve_request(token, uuid()));
  EXPECT_EQ(stale.code(), "agent_conflict_stale") << format_call(stale);
  EXPECT_EQ(stale.events, k_skills_then_discovery);

  // Taken after MORE.md was written, so this token matches the folder as it now is.
  CallRecord fresh = preview();
  const std::string request_id = uuid();
  CallRecord resolved =
      harness.call("resolve_agent_conflict",
                   resolve_request(fresh.value().find("useCenterToken")->as_string(), request_id));
  ASSERT_TRUE(resolved.resolved) << format_call(resolved);
  EXPECT_EQ(resolved.events, k_skills_then_discovery);
  // The caller's request id comes back as the operation's id.
  EXPECT_EQ(resolved.value().find("operationId")->as_string(), request_id);
  // The agent's directory has been replaced by a link.
  EXPECT_TRUE(fs::is_symlink(entry()));

  CallRecord unread = harness.call(
      "resolve_agent_conflict",
      R"({"request":{"centerId":"c","agentId":"a","choice":"USE_CENTER","previewToken":"t",)"
      R"("requestId":"r"}})");
  // The choice is case-sensitive: "USE_CENTER" fails while the request is being read. Unlike the
  // refusals above, which got past that point, this one announces nothing.
  EXPECT_TRUE(unread.json.starts_with("\"invalid args `request`")) << unread.json;
  EXPECT_EQ(unread.events, k_none);
}

TEST_F(AgentContentCommands, ASavedOriginalIsPutBackAfterItsPreview) {
  const std::string original_id = resolve();
  ASSERT_FALSE(original_id.empty());
  const std::string preview_arguments = R"({"centerId":"center-pdf","agentId":"claude-code",)"
                                        R"("originalId":")" +
                                        original_id + R"("})";
  CallRecord previewed = harness.call("preview_agent_original_restore", preview_arguments);
  ASSERT_TRUE(previewed.resolved) << format_call(previewed);
  EXPECT_EQ(previewed.events, k_none);
  EXPECT_EQ(previewed.value().find("original")->find("id")->as_string(), original_id);
  const std::string confirmation = previewed.value().find("confirmation")->as_string();

  // The request carries an unknown key, "extra", and is still accepted; the export command refuses
  // unknown keys in its request.
  auto restore = [&](const std::string& confirmed, const std::string& request_id) {
    return harness.call("restore_agent_original",
                        R"({"request":{"centerId":"center-pdf","agentId":"claude-code",)"
                        R"("originalId":")" +
                            original_id + R"(","confirmation":")" + confirmed +
                            R"(","requestId":")" + request_id + R"(","extra":1}})");
  };
  // The ids are right and only the confirmation differs from the previewed one. The refusal must
  // leave the original saved, since the next call restores it.
  CallRecord altered = restore(std::string(64, '0'), uuid());
  EXPECT_EQ(altered.code(), "agent_conflict_stale") << format_call(altered);
  EXPECT_EQ(altered.events, k_skills);

  CallRecord restored = restore(confirmation, uuid());
  ASSERT_TRUE(restored.resolved) << format_call(restored);
  // Restoring announces the skills view alone, whereas settling a conflict also announces
  // discovery.
  EXPECT_EQ(restored.events, k_skills);
  EXPECT_FALSE(fs::is_symlink(entry()));
  // A real directory with the agent's own notes is back, not just a path without a link.
  EXPECT_EQ(read_file(entry() / "NOTES.md"), "the agent had its own notes\n");

  // It is no longer saved: a second restore finds nothing to put back.
  CallRecord again = restore(confirmation, uuid());
  EXPECT_FALSE(again.resolved) << format_call(again);
  // The whole message is compared here, not a prefix, so a change in its wording fails the test.
  EXPECT_EQ(harness
                .call("preview_agent_original_restore", R"({"centerId":"center-pdf",)"
                                                        R"("agentId":"claude-code"})")
                .json,
            "\"invalid args `originalId` for command `preview_agent_original_restore`: command "
            "preview_agent_original_restore missing required key originalId\"");
}

TEST_F(AgentContentCommands, ASavedOriginalIsWrittenOutToAChosenFolder) {
  const std::string original_id = resolve();
  ASSERT_FALSE(original_id.empty());
  const fs::path destination = harness.world().home() / "exported-pdf";
  // The text in extra lands right after the request id's closing quote, so it must begin with a
  // comma and hold complete JSON members. The folder goes through json_string, which supplies its
  // quotes.
  auto export_to = [&](const fs::path& folder, const std::string& extra = "") {
    return harness.call("export_agent_original",
                        R"({"request":{"centerId":"center-pdf","originalId":")" + original_id +
                            R"(","destination":)" + json_string(folder.string()) +
                            R"(,"requestId":")" + uuid() + "\"" + extra + "}}");
  };
  CallRecord unknown_key = export_to(destination, R"(,"agentId":"claude-code")");
  EXPECT_TRUE(unknown_key.json.starts_with("\"invalid args `request`")) << unknown_key.json;
  // Refused while the request is being read, so no event goes out.
  EXPECT_EQ(unknown_key.events, k_none);

  // The parent folders do not exist either. This request is well formed and fails on its
  // destination, so the skills view is announced even though nothing was written.
  CallRecord nowhere = export_to(harness.world().home() / "no" / "such" / "folder");
  EXPECT_EQ(nowhere.code(), "original_export_destination_invalid") << format_call(nowhere);
  EXPECT_EQ(nowhere.events, k_skills);

  CallRecord exported = export_to(destination);
  ASSERT_TRUE(exported.resolved) << format_call(exported);
  EXPECT_EQ(exported.events, k_skills);
  EXPECT_EQ(exported.value().find("value")->as_string(), destination.string());
  // One skill was exported, so one entry is reported as affected.
  EXPECT_EQ(exported.value().find("affected")->as_array().size(), 1u);
  EXPECT_EQ(read_file(destination / "NOTES.md"), "the agent had its own notes\n");
  // The library skill stays applied.
  EXPECT_TRUE(fs::is_symlink(entry()));
}

// An agent whose extension is off is refused before anything of the skill is looked at, by every
// command that would read or change its folder; writing a saved original out names no agent.
TEST(InactiveAgentContent, TheAgentIsRefusedBeforeTheSkillIsLookedFor) {
  CommandHarness harness;
  {
    // The registry and listing live in their own block and are released before the runtime is
    // built over the same data directory.
    auto registry = extension_runtime::sync_bundled_extensions(harness.world().data());
    ASSERT_TRUE(registry.has_value());
    auto listing = extension_runtime::load_extension_listing(**registry);
    ASSERT_TRUE(listing.has_value());
    // The change is made against the revision just read, so the listing has to be loaded first.
    ASSERT_TRUE(extension_runtime::registry_set_enabled(**registry, "agent.codex", false,
                                                        listing->revision));
  }
  ASSERT_TRUE(harness.build_runtime());
  struct Case {
    std::string command;
    std::string arguments;
    std::string code;
    std::vector<EmittedEvent> events;
  };
  // No skill has the id, and the request id is no UUID.
  const std::string skill = R"("centerId":"no-such-skill","agentId":"codex")";
  // Each row but the export one names both an inactive agent and a skill that does not exist, so
  // the inactive code shows which check ran first. In the rows with a request id, "later" would
  // otherwise earn invalid_application_request, as it does for the export, which has no agent to
  // check.
  for (const Case& c : std::vector<Case>{
           {"compare_agent_content", "{" + skill + "}", "agent_extension_inactive", k_none},
           {"preview_agent_conflict", "{" + skill + "}", "agent_extension_inactive", k_none},
           {"preview_agent_original_restore", "{" + skill + R"(,"originalId":"o"})",
            "agent_extension_inactive", k_none},
           {"resolve_agent_conflict",
            R"({"request":{)" + skill +
                R"(,"choice":"use_center","previewToken":"t","requestId":"later"}})",
            "agent_extension_inactive", k_skills_then_discovery},
           {"restore_agent_original",
            R"({"request":{)" + skill +
                R"(,"originalId":"o","confirmation":"c","requestId":"later"}})",
            "agent_extension_inactive", k_skills},
           {"export_agent_original",
            R"({"request":{"centerId":"no-such-skill","originalId":"o",)"
            R"("destination":"/nowhere/x","requestId":"later"}})",
            "invalid_application_request", k_skills},
           {"command_skill_application", "{" + skill + R"(,"command":"disable"})",
            "agent_extension_inactive", k_skills},
       }) {
    CallRecord answer = harness.call(c.command, c.arguments);
    EXPECT_EQ(answer.code(), c.code) << c.command << ": " << format_call(answer);
    // Refused commands are still held to their events: the comparing and previewing ones emit
    // none, the others announce their views.
    EXPECT_EQ(answer.events, c.events) << c.command << ": " << format_call(answer);
  }
}

}  // namespace agent_content_commands_test
}  // namespace corvane::shell
