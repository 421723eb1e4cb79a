// The synchronous commands answered from an assembled runtime over a real data folder and
// home: what they read, the codes the page sees in place of messages, the two pages they may
// open, and their answers while the application is closing.
#include "corvane/shell/sync_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/json/reader.hpp"
#include "corvane/shell/command_table.hpp"
#include "corvane/shell/commands/command_frame.hpp"
#include "support/fake_platform.hpp"
#include "support/runtime_folder.hpp"
#include "support/window_thread.hpp"

namespace corvane::shell {
namespace sync_commands_test {

using testing::FakePlatform;
using testing::WindowThread;

// Runs synchronous commands by name the way the shell does and compares each answer as one string.
// The fixture's run() looks up the command, parses the arguments, decodes a body and calls it
// against the fixture's shell, while a Recorder catches the answer in a shared Answer. SetUp hands
// the shell a runtime factory without building anything, so a test that needs runtime answers must
// call build_runtime() first, which also starts the window thread. Commands that open pages or
// report the interface's state are tested without a runtime but need a window thread of their own.
// This first test calls show_codes_for_messages directly and needs no shell.
TEST(CodesForMessages, UnavailableAgentsVersionsAndGitErrorsShowTheirCodes) {
  catalog::SkillDetail detail;
  catalog::AgentApplicationPlan available;
  available.agent.id = "codex";
  catalog::AgentApplicationPlan unavailable;
  unavailable.agent.id = "claude";
  unavailable.agent.availability = {false, "agent_unavailable", "The agent's folder is gone"};
  detail.applications = {available, unavailable};
  detail.versions.value = catalog::SkillVersions::Unavailable{"git_unavailable", "no git"};
  // The argument is changed in place: the code overwrites the human-readable text in the message
  // field, so "The agent's folder is gone" becomes "agent_unavailable". An available agent ends
  // with an empty message.
  show_codes_for_messages(detail);
  EXPECT_EQ(detail.applications[0].agent.availability.message, "");
  EXPECT_EQ(detail.applications[1].agent.availability.message, "agent_unavailable");
  // std::get throws if the variant holds something else, so this also checks that the versions are
  // still marked unavailable after the rewrite.
  EXPECT_EQ(std::get<catalog::SkillVersions::Unavailable>(detail.versions.value).message,
            "git_unavailable");

  agent_detection::GitStartupSnapshot snapshot;
  snapshot.error = base::Error{"git_not_found", "Git was not found on this computer"};
  show_codes_for_messages(snapshot);
  EXPECT_EQ(snapshot.error->message, "git_not_found");
}

// A well-formed id that belongs to no operation started here. Status and preview treat it as
// "nothing to show" and answer null, while cancelling it is an error.
constexpr std::string_view k_unknown_operation =
    R"({"operationId":"0190a2b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b"})";

// What the body answered.
struct Answer {
  // Stays false until the resolver is called, which lets run() tell a body that never answered
  // from one that rejected.
  bool given = false;
  bool resolved = false;
  std::string json;
};

// The call owns its resolver through a unique_ptr, so the result goes into a shared Answer that
// run() also holds and can read whatever becomes of the call.
class Recorder final : public CommandResolver {
 public:
  explicit Recorder(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(std::string json) override { record(true, std::move(json)); }
  void reject(std::string json) override { record(false, std::move(json)); }

 private:
  void record(bool resolved, std::string json) {
    // A command may answer once. The check must come before the assignment, because the assignment
    // sets the flag it reads.
    EXPECT_FALSE(answer_->given) << "answered twice";
    *answer_ = Answer{true, resolved, std::move(json)};
  }
  std::shared_ptr<Answer> answer_;
};

class SyncCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_unique<DesktopShell>(platform, ShellOptions{});
    // No runtime exists after this step: until ensure_runtime is called, runtime views answer
    // runtime_initializing.
    ASSERT_TRUE(shell->setup(folder_.factory(), nullptr, nullptr).has_value());
  }
  void TearDown() override {
    // The window thread works on the platform and runs steps the shell posted, so it is joined
    // before the shell is destroyed.
    window_.reset();
    shell.reset();
  }

  // The command's answer: its JSON, or the error's code prefixed with "error:". The body runs
  // here, as on the serial command thread, and answers before it returns.
  std::string run(std::string_view name, std::string_view arguments = "{}") {
    const CommandSpec* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->kind, CommandKind::synchronous) << name;
    auto payload = CommandPayload::parse(arguments);
    EXPECT_TRUE(payload.has_value());
    auto answer = std::make_shared<Answer>();
    // The payload moves into the call first. The arguments below must therefore be read from
    // call->payload, as the local one has been moved from.
    auto call = std::make_shared<CommandCall>(
        CommandCall{std::string(name), std::move(*payload), std::make_unique<Recorder>(answer)});
    auto body = spec->decode(CommandArgs(name, call->payload));
    EXPECT_TRUE(body.has_value()) << name;
    (*body)(commands::CommandContext{*shell, *shell->state(), tasks_, call});
    // "unanswered" and "unwritable" are not valid JSON and lack the "error:" prefix, so neither
    // can be mistaken for a real answer or for an expected error code.
    if (!answer->given) return "unanswered";
    if (answer->resolved) return answer->json;
    auto error = json::parse_value(answer->json);
    // Written so that a rejection which does not parse, is not an object or has no code ends in a
    // null pointer instead of a bad access. For {"code":"open_failed"} the result is
    // "error:open_failed".
    const json::Value* code = error && error->is_object() ? error->find("code") : nullptr;
    if (code == nullptr || !code->is_string()) return "unwritable";
    return "error:" + code->as_string();
  }
  void build_runtime() {
    auto built = shell->state()->runtime->ensure_runtime();
    ASSERT_TRUE(built.has_value()) << built.error().message;
    // Starts once the build has returned; during the build nothing runs posted steps. A test that
    // calls this should not create a second WindowThread on the same platform.
    window_ = std::make_unique<WindowThread>(platform);
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives everything
  // that may still use files in it.
  testing::RuntimeFolder folder_;
  FakePlatform platform;
  CommandRuntime tasks_{1};
  std::unique_ptr<DesktopShell> shell;
  std::unique_ptr<WindowThread> window_;
};

TEST_F(SyncCommandsTest, RuntimeViewsWaitForTheRuntimeThenAnswerFromIt) {
  // The gate refuses both views before the build. The same commands are asked again below, which
  // shows that the refusal was temporary.
  EXPECT_EQ(run("desktop_presentation_context"), "error:runtime_initializing");
  EXPECT_EQ(run("git_startup_snapshot"), "error:runtime_initializing");
  build_runtime();

  // The home comes from the temporary folder, not from the user running the tests: with a home of
  // /tmp/h the answer is {"platform":"linux","homeDirectory":"/tmp/h"}.
  EXPECT_EQ(run("desktop_presentation_context"),
            R"({"platform":"linux","homeDirectory":")" + folder_.home().string() + R"("})");
  EXPECT_EQ(run("skill_application_operation",
                R"({"operationId":"0190a2b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b"})"),
            "null");
  EXPECT_EQ(run("subagent_operation", R"({"operationId":"0190a2b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b"})"),
            "null");
  // Cancelling a draft that does not exist is a normal answer, false, unlike cancelling an unknown
  // source operation further down.
  EXPECT_EQ(run("cancel_subagent_description_draft", R"({"requestId":"nothing"})"), "false");
  auto agents = json::parse_value(run("subagent_description_agents"));
  ASSERT_TRUE(agents.has_value());
  EXPECT_TRUE(agents->is_array());
  EXPECT_EQ(run("skill_detail", R"({"centerId":"missing"})"), "error:skill_not_found");

  auto snapshot = json::parse_value(run("git_startup_snapshot"));
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_NE(snapshot->find("revision"), nullptr);

  auto providers = json::parse_value(run("source_providers"));
  ASSERT_TRUE(providers.has_value() && providers->is_array());
  for (const json::Value& provider : providers->as_array()) {
    ASSERT_TRUE(provider.is_object());
    EXPECT_NE(provider.find("id")->as_string(), "bundled-skills")
        << "the built-ins are not a source";
  }
  EXPECT_EQ(run("source_operation_status", k_unknown_operation), "null");
  EXPECT_EQ(run("source_operation_preview", k_unknown_operation), "null");
  EXPECT_EQ(run("cancel_source_operation", k_unknown_operation), "error:source_not_found");
  EXPECT_EQ(run("preview_skill_removal", R"({"centerId":"missing"})"), "error:skill_not_found");
  // The first six characters are exactly "error:", so this requires a refusal without fixing which
  // code it carries.
  EXPECT_EQ(run("preview_source_conflict", R"({"centerId":"missing"})").substr(0, 6), "error:");

  // No lease is taken: the views keep answering while the application closes.
  shell->state()->runtime->begin_runtime_close();
  EXPECT_EQ(run("subagent_operation", R"({"operationId":"0190a2b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b"})"),
            "null");
  EXPECT_NE(run("desktop_presentation_context").find("\"linux\""), std::string::npos);
}

TEST_F(SyncCommandsTest, TheOfficialGitPageOpensOnlyWhenTheSnapshotOffersIt) {
  build_runtime();
  auto snapshot = json::parse_value(run("git_startup_snapshot"));
  ASSERT_TRUE(snapshot.has_value());
  const json::Value* actions = snapshot->find("allowedActions");
  ASSERT_NE(actions, nullptr);
  // An action missing from the object counts as not offered. The outcome depends on the snapshot
  // the runtime gives, so both branches are valid and the command must agree with whichever was
  // reported.
  const bool offered = actions->find("official") != nullptr && actions->find("official")->as_bool();
  const std::string answer = run("open_git_installation_page");
  if (offered) {
    EXPECT_EQ(answer, "null");
    ASSERT_EQ(platform.opened.size(), 1u);
    // The address opened must be the one the snapshot showed, so the page and the command cannot
    // disagree about it.
    EXPECT_EQ(platform.opened[0], snapshot->find("officialUrl")->as_string());
    // The action is still offered, so the second call gets past that check and fails in the
    // opener, with a different code.
    platform.fail_open = true;
    EXPECT_EQ(run("open_git_installation_page"), "error:open_failed");
  } else {
    EXPECT_EQ(answer, "error:action_unavailable");
    EXPECT_TRUE(platform.opened.empty());
  }
}

TEST_F(SyncCommandsTest, ShellCommandsWorkWithoutARuntime) {
  // build_runtime() is not called here, so the test brings its own window thread. Being a local,
  // it is joined before TearDown releases the shell.
  WindowThread window(platform);
  EXPECT_EQ(run("open_update_website"), "null");
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_TRUE(platform.opened[0].starts_with("https://")) << platform.opened[0];
  EXPECT_TRUE(platform.opened[0].ends_with("/"));
  EXPECT_EQ(run("set_navigation_guard", R"({"enabled":true})"), "null");
  EXPECT_EQ(run("complete_navigation_leave", R"({"requestId":"stale"})"),
            "error:leave_request_stale");
  EXPECT_EQ(run("desktop_interface_ready"), "null");
  // From here the platform takes no more steps. The two commands report the same cause under
  // different codes, one for the settings system and one for opening a page.
  platform.refuse_posts = true;
  EXPECT_EQ(run("desktop_interface_failed"), "error:settings_system_unavailable");
  EXPECT_EQ(run("open_update_website"), "error:maintenance_open_failed");
}

}  // namespace sync_commands_test
}  // namespace corvane::shell
