// The skills page's commands as the page calls them, on the application's runtime over a real
// data folder and a fixture home.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "../support/command_harness.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/bootstrap/runtime/builtin_source.hpp"
#include "corvane/shell/commands/async_commands.hpp"

namespace corvane::shell {
namespace library_commands_test {

namespace fs = std::filesystem;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;
using testing::skills_invalidated;

// Compared as a whole list, so a stray event fails a check against this value just as a missing
// one fails a check against the list below.
const std::vector<EmittedEvent> k_none;
const std::vector<EmittedEvent> k_skills{skills_invalidated()};

class LibraryCommands : public ::testing::Test {
 protected:
  // A fatal failure or a skip raised here keeps gtest from running the test body, so the tests
  // below use the runtime and its agents without asking for them again.
  void SetUp() override {
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  }

  // The revision of the skill's line for the agent, as the page reads it from the view.
  std::string line_revision(const std::string& center_id, const std::string& agent_id) {
    // The view is read again on each call, so the revision is the one current when the request is
    // built. A change made to the line after that leaves the built request stale.
    CallRecord view = harness.call("skills_snapshot", "{}");
    // Kept in a local because find returns pointers into the tree and the loops below hold
    // references to its arrays; the tree has to outlive them.
    json::Value value = view.value();
    for (const auto& skill : value.find("skills")->as_array()) {
      if (skill.find("id")->as_string() != center_id) continue;
      for (const auto& line : skill.find("applications")->as_array()) {
        if (line.find("agent")->find("id")->as_string() == agent_id) {
          return line.find("revision")->as_string();
        }
      }
    }
    // The failure is not fatal and the caller goes on with an empty revision, so a test can show a
    // second failure that follows from this one. The whole view is printed to show which ids it
    // did hold.
    ADD_FAILURE() << "no line of " << center_id << " for " << agent_id << ": " << view.json;
    return {};
  }

  // Builds the inner request object alone; callers wrap it as {"request":...}. The arguments are
  // joined in without JSON escaping, so they must hold no quotes or backslashes. The revision is
  // looked up here, which costs one skills_snapshot call and fails the test when the skill has no
  // line for the agent.
  std::string enable_request(const std::string& center_id, const std::string& agent_id,
                             const std::string& request_id) {
    return R"({"centerId":")" + center_id + R"(","target":{"kind":"agent","agentId":")" + agent_id +
           R"("},"command":"enable","revision":")" + line_revision(center_id, agent_id) +
           R"(","requestId":")" + request_id + R"("})";
  }

  // Nothing here starts the runtime again, so a test calls this after the steps that need a
  // working one. Later commands are then answered with runtime_closing.
  void close_runtime() { harness.services()->begin_shutdown(); }

  fs::path claude_entry(const std::string& name) {
    return harness.world().home() / ".claude" / "skills" / name;
  }

  // gtest makes a new fixture object for each test, so a runtime that one test shuts down is not
  // the one the next test works with.
  CommandHarness harness;
};

// The renaming of the centers table has to stay at the end: from then on the view can't be read
// from this world, and a check added after it would get state_failed.
TEST_F(LibraryCommands, SkillsSnapshotAnswersTheLibraryView) {
  harness.world().add_skill("center-pdf", "pdf");
  CallRecord view = harness.call("skills_snapshot", "{}");
  ASSERT_TRUE(view.resolved) << format_call(view);
  EXPECT_EQ(view.events, k_none);
  json::Value value = view.value();
  EXPECT_EQ(value.find("total")->as_unsigned(), 1u);
  EXPECT_EQ(value.find("skills")->as_array()[0].find("name")->as_string(), "pdf");
  EXPECT_EQ(value.find("agents")->as_array().size(), 4u);

  // A null agent id is the same as none.
  EXPECT_EQ(harness.call("skills_snapshot", R"({"agentId":null})").json, view.json);
  // The filter narrows the agent list from four to one, and the one left must be the agent asked
  // for, not just the first of the list.
  CallRecord one = harness.call("skills_snapshot", R"({"agentId":"codex"})");
  ASSERT_EQ(one.value().find("agents")->as_array().size(), 1u) << one.json;
  EXPECT_EQ(one.value().find("agents")->as_array()[0].find("id")->as_string(), "codex");

  // The store's failure is answered by its public code, with nothing emitted.
  harness.world().exec("ALTER TABLE centers RENAME TO centers_gone");
  CallRecord failed = harness.call("skills_snapshot", "{}");
  EXPECT_EQ(failed.code(), "state_failed") << format_call(failed);
  EXPECT_EQ(failed.events, k_none);
}

// The view is put together by hand and passed straight to the function that writes the answer, so
// this test needs no fixture, no store and no built-in agent components.
TEST(SkillsViewAnswer, AnUnavailableAgentCarriesItsCodeAsItsMessage) {
  bootstrap::SkillsSnapshot snapshot;
  catalog::AgentDescriptor available;
  available.id = "claude-code";
  catalog::AgentDescriptor unavailable;
  unavailable.id = "codex";
  // The code and the sentence differ on purpose of the check: the answer must repeat unsafe_root
  // as its message, and the sentence about the symbolic link must not take that place.
  unavailable.availability = {false, "unsafe_root", "Agent Skills root is a symbolic link"};
  snapshot.view.agents = {available, unavailable};
  auto body = commands::skills_view_answer(snapshot);
  ASSERT_TRUE(body.has_value());
  EXPECT_NE(body->find(R"("id":"claude-code",)"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("availability":{"state":"available"})"), std::string::npos) << *body;
  EXPECT_NE(body->find(R"("availability":{"state":"unavailable","code":"unsafe_root",)"
                       R"("message":"unsafe_root"})"),
            std::string::npos)
      << *body;
}

TEST_F(LibraryCommands, InstallBuiltinSkillIsRefusedAndStillAnnouncesTheView) {
  // These arguments can be read, so the command itself runs and refuses. That is why the view is
  // announced although nothing was installed.
  CallRecord refused =
      harness.call("install_builtin_skill", R"({"id":"skill-creator","agentId":"claude-code"})");
  EXPECT_EQ(refused.json, R"({"code":"builtin_not_found","message":"The operation could not be )"
                          R"(completed.","retryable":false})");
  EXPECT_EQ(refused.events, k_skills);

  // Without agentId the arguments are refused before the command runs. The answer is then a bare
  // JSON string, not an object with a code, and no event follows.
  CallRecord unread = harness.call("install_builtin_skill", R"({"id":"skill-creator"})");
  EXPECT_EQ(unread.json,
            "\"invalid args `agentId` for command `install_builtin_skill`: command "
            "install_builtin_skill missing required key agentId\"");
  EXPECT_EQ(unread.events, k_none);
}

// The built-in source as the application seeds it, with one skill the user can hide.
TEST_F(LibraryCommands, ABuiltInSkillIsHiddenAndShownAndTheViewIsAnnouncedEitherWay) {
  // This works whether or not the row is there already: on a conflict of ids the statement
  // replaces metadata_json alone and leaves the row's other columns, such as its revision and
  // status, as they were.
  harness.world().exec(
      "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
      "provider_state_json, metadata_json, status, present) VALUES (?1, 'bundled-skills', "
      "'bundle', 'Built-in', 'bundle', ?2, '{}', ?3, 'ready', 1) "
      "ON CONFLICT(id) DO UPDATE SET metadata_json = excluded.metadata_json",
      bootstrap::bundled_source_identity(), bootstrap::bundled_source_revision(),
      std::string(R"({"entries":[{"id":"helper","name":"helper","displayName":"Helper",)"
                  R"("zhCn":"助手","en":"Helps."}]})"));

  // The answer is the list of built-in skills itself with the new flag in it, so the page needs no
  // second call to see the change.
  CallRecord hidden = harness.call("set_builtin_skill_hidden", R"({"id":"helper","hidden":true})");
  ASSERT_TRUE(hidden.resolved) << format_call(hidden);
  EXPECT_EQ(hidden.events, k_skills);
  json::Value list = hidden.value();
  ASSERT_EQ(list.as_array().size(), 1u) << hidden.json;
  EXPECT_TRUE(list.as_array()[0].find("hidden")->as_bool());
  EXPECT_NE(hidden.json.find(R"("descriptions":{"zh-CN":"助手","en":"Helps."})"), std::string::npos)
      << hidden.json;
  // Hiding it again changes nothing in the answer.
  EXPECT_EQ(harness.call("set_builtin_skill_hidden", R"({"id":"helper","hidden":true})").json,
            hidden.json);

  // The skills view lists it between the skills and the storage issues.
  CallRecord view = harness.call("skills_snapshot", "{}");
  ASSERT_TRUE(view.resolved) << format_call(view);
  const auto built_ins = view.json.find(R"("builtIns":[{"id":"helper")");
  ASSERT_NE(built_ins, std::string::npos) << view.json;
  // Offsets in the raw text show the order of the keys, which a lookup by key can't show.
  EXPECT_LT(view.json.find(R"("skills":[)"), built_ins);
  EXPECT_GT(view.json.find(R"("storageIssues":[)"), built_ins);

  CallRecord shown = harness.call("set_builtin_skill_hidden", R"({"id":"helper","hidden":false})");
  ASSERT_TRUE(shown.resolved) << format_call(shown);
  EXPECT_FALSE(shown.value().as_array()[0].find("hidden")->as_bool());

  // An id the list lacks is found out by the command, after its arguments were read, so this
  // refusal is announced. The next call fails earlier: the text "true" is not taken for a boolean,
  // and nothing is announced.
  CallRecord unknown = harness.call("set_builtin_skill_hidden", R"({"id":"nope","hidden":true})");
  EXPECT_EQ(unknown.code(), "builtin_not_found") << format_call(unknown);
  EXPECT_EQ(unknown.events, k_skills);
  CallRecord unread =
      harness.call("set_builtin_skill_hidden", R"({"id":"helper","hidden":"true"})");
  EXPECT_TRUE(
      unread.json.starts_with("\"invalid args `hidden` for command `set_builtin_skill_hidden`"))
      << unread.json;
  EXPECT_EQ(unread.events, k_none);
}

TEST_F(LibraryCommands, WithoutBuiltInSkillsTheViewHasNoListOfThem) {
  // No built-in source is seeded in this test. The key itself must be absent from the text; an
  // empty list under it would fail the check.
  CallRecord view = harness.call("skills_snapshot", "{}");
  ASSERT_TRUE(view.resolved) << format_call(view);
  EXPECT_EQ(view.json.find("builtIns"), std::string::npos) << view.json;
}

TEST_F(LibraryCommands, RecoverManagedStateAnnouncesOnlyARecovery) {
  CallRecord recovered = harness.call("recover_managed_state", "{}");
  EXPECT_TRUE(recovered.resolved) << format_call(recovered);
  EXPECT_EQ(recovered.json, "null");
  EXPECT_EQ(recovered.events, k_skills);

  // The same command is used before and after the shutdown, so the difference in events comes from
  // the outcome: null with an announcement, then runtime_closing with none.
  close_runtime();
  CallRecord closing = harness.call("recover_managed_state", "{}");
  EXPECT_EQ(closing.json, R"({"code":"runtime_closing","message":"The operation could not be )"
                          R"(completed.","retryable":false})");
  EXPECT_EQ(closing.events, k_none);
}

TEST_F(LibraryCommands, SetSkillApplicationsAppliesAndAnnouncesEvenARefusal) {
  harness.world().add_skill("center-pdf", "pdf");
  // The caller chooses this id and gets it back as operationId. The refused request further down
  // shows that its form is checked: "not-a-uuid" doesn't pass.
  const std::string request_id = base::Uuid::new_v4().to_string();
  CallRecord applied = harness.call(
      "set_skill_applications",
      R"({"request":)" + enable_request("center-pdf", "claude-code", request_id) + "}");
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  EXPECT_EQ(applied.events, k_skills);
  json::Value value = applied.value();
  EXPECT_EQ(value.find("operationId")->as_string(), request_id);
  EXPECT_EQ(value.find("value")->find("id")->as_string(), "center-pdf");
  EXPECT_TRUE(fs::is_symlink(claude_entry("pdf")));

  // The revision in this request is current and the skill exists, so the refusal comes from the
  // request id alone.
  CallRecord refused =
      harness.call("set_skill_applications",
                   R"({"request":)" + enable_request("center-pdf", "codex", "not-a-uuid") + "}");
  EXPECT_EQ(refused.code(), "invalid_application_request") << format_call(refused);
  EXPECT_EQ(refused.events, k_skills);

  // Two things differ from a good request, the absent revision and the id "x". The answer names
  // the revision, since reading the fields comes before judging their values.
  CallRecord unread =
      harness.call("set_skill_applications",
                   R"({"request":{"centerId":"center-pdf","target":{"kind":"all_detected"},)"
                   R"("command":"enable","requestId":"x"}})");
  EXPECT_EQ(unread.json,
            "\"invalid args `request` for command `set_skill_applications`: missing field "
            "`revision`\"");
  EXPECT_EQ(unread.events, k_none);
}

// A request the page sends again before its first answer came (a second click, a retry) is
// answered as the first was: never refused as stale for the change it made itself. Several
// rounds, because the copies race with the first over real threads.
TEST_F(LibraryCommands, CopiesOfARequestSentAtOnceGetTheFirstAnswer) {
  for (int round = 0; round < 6; ++round) {
    const std::string center = "center-" + std::to_string(round);
    const std::string name = "skill-" + std::to_string(round);
    harness.world().add_skill(center, name);
    const std::string request_id = base::Uuid::new_v4().to_string();
    // Built once, before anything is sent, so the four copies carry one id and one revision.
    // Building it anew per copy could pick up the revision the first copy had already moved on.
    const std::string request =
        R"({"request":)" + enable_request(center, "claude-code", request_id) + "}";
    std::vector<std::future<CallRecord>> sent;
    for (int copy = 0; copy < 4; ++copy) {
      // send gives back a future without waiting for the answer. The four copies must be under way
      // before the first wait below, or they would run one after another and not race.
      sent.push_back(harness.send("set_skill_applications", request));
    }
    std::vector<CallRecord> answers;
    // Waiting in the order of sending keeps answers[0] the first request's, whichever copy
    // finished first.
    for (auto& answer : sent) answers.push_back(harness.wait(answer));
    ASSERT_TRUE(answers[0].resolved) << format_call(answers[0]);
    EXPECT_EQ(answers[0].value().find("operationId")->as_string(), request_id);
    for (const CallRecord& answer : answers) {
      EXPECT_TRUE(answer.resolved) << "round " << round << ": " << format_call(answer);
      EXPECT_EQ(answer.json, answers[0].json);
    }
    EXPECT_TRUE(fs::is_symlink(claude_entry(name)));
  }

  // Once answered, the same request is answered from the journal; another request under the
  // same id is still refused.
  const std::string request_id = base::Uuid::new_v4().to_string();
  // Round 0 enabled this skill for Claude Code; the request here is for Codex, so it has a real
  // change to make, under an id not used before.
  const std::string request =
      R"({"request":)" + enable_request("center-0", "codex", request_id) + "}";
  ASSERT_TRUE(harness.call("set_skill_applications", request).resolved);
  CallRecord again = harness.call("set_skill_applications", request);
  EXPECT_TRUE(again.resolved) << format_call(again);
  EXPECT_EQ(again.value().find("operationId")->as_string(), request_id);
  // The id stays tied to the request it came with: center-1 in place of center-0 makes this a
  // different request, so it gets a conflict and not the recorded answer.
  CallRecord other =
      harness.call("set_skill_applications",
                   R"({"request":)" + enable_request("center-1", "codex", request_id) + "}");
  EXPECT_EQ(other.code(), "application_request_conflict") << format_call(other);
}

TEST_F(LibraryCommands, SetSkillApplicationsTakesTheRequestAsAnArrayToo) {
  harness.world().add_skill("center-pdf", "pdf");
  const std::string request_id = base::Uuid::new_v4().to_string();
  // The array holds the same fields by position: skill id, target, command, revision, request id.
  // A change to that order would put a value under the wrong field, and the target stays an object
  // inside the array.
  const std::string array = R"({"request":["center-pdf",{"kind":"agent","agentId":"claude-code"},)"
                            R"("enable",")" +
                            line_revision("center-pdf", "claude-code") + R"(",")" + request_id +
                            R"("]})";
  CallRecord applied = harness.call("set_skill_applications", array);
  ASSERT_TRUE(applied.resolved) << format_call(applied);
  EXPECT_EQ(applied.value().find("operationId")->as_string(), request_id);
  EXPECT_TRUE(fs::is_symlink(claude_entry("pdf")));
}

TEST_F(LibraryCommands, CommandSkillApplicationEnablesAndDisablesOneAgent) {
  harness.world().add_skill("center-pdf", "pdf");
  // This form of the command takes neither a revision nor a request id, so no view has to be read
  // before it.
  CallRecord enabled =
      harness.call("command_skill_application",
                   R"({"centerId":"center-pdf","agentId":"claude-code","command":"enable"})");
  ASSERT_TRUE(enabled.resolved) << format_call(enabled);
  EXPECT_EQ(enabled.events, k_skills);
  EXPECT_TRUE(fs::is_symlink(claude_entry("pdf")));

  CallRecord disabled =
      harness.call("command_skill_application",
                   R"({"centerId":"center-pdf","agentId":"claude-code","command":"disable"})");
  ASSERT_TRUE(disabled.resolved) << format_call(disabled);
  // symlink_status looks at the entry itself. A plain exists follows the link, and would report a
  // link left behind with its target gone as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry("pdf"))));

  CallRecord unknown =
      harness.call("command_skill_application",
                   R"({"centerId":"center-pdf","agentId":"nobody","command":"enable"})");
  EXPECT_EQ(unknown.code(), "agent_not_found");
  EXPECT_EQ(unknown.events, k_skills);

  // "Enable" shows that the command's spelling is matched with its case, and "toggle" that an
  // unknown word is refused. Both fail while the arguments are read, so nothing is announced.
  for (const char* command : {"Enable", "toggle"}) {
    CallRecord unread = harness.call("command_skill_application",
                                     R"({"centerId":"center-pdf","agentId":"claude-code",)"
                                     R"("command":")" +
                                         std::string(command) + R"("})");
    EXPECT_TRUE(unread.json.starts_with(
        "\"invalid args `command` for command `command_skill_application`:"))
        << unread.json;
    EXPECT_EQ(unread.events, k_none);
  }

  // A refused lease is still announced, as every attempt of the two application commands is.
  close_runtime();
  CallRecord closing =
      harness.call("command_skill_application",
                   R"({"centerId":"center-pdf","agentId":"claude-code","command":"enable"})");
  EXPECT_EQ(closing.code(), "runtime_closing");
  EXPECT_EQ(closing.events, k_skills);
}

TEST_F(LibraryCommands, ARefusedGateRunsNothingAndAnnouncesNothing) {
  // A second harness whose runtime is not built; the fixture's own is ready and would not give
  // this answer.
  CommandHarness unbuilt;
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"recover_managed_state", "{}"},
           {"install_builtin_skill", R"({"id":"a","agentId":"b"})"},
           {"command_skill_application", R"({"centerId":"a","agentId":"b","command":"enable"})"},
       }) {
    // The ids "a" and "b" belong to nothing, yet the answer is about the runtime: readiness is
    // checked before the ids are looked up. This holds for application commands too, which
    // announce their other refusals.
    CallRecord early = unbuilt.call(name, arguments);
    EXPECT_EQ(early.code(), "runtime_initializing") << name;
    EXPECT_EQ(early.message(), "Runtime is not ready");
    EXPECT_EQ(early.events, k_none) << name;
  }
}

}  // namespace library_commands_test
}  // namespace corvane::shell
