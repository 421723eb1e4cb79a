// The subagents page's commands as the page calls them, on the application's runtime over a real
// data folder and a fixture home: a subagent created, installed into Codex (whose own file
// appears in the home) and taken out again; refusals with the events the page still gets; and
// descriptions drafted by an agent's program on the search path.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "corvane/base/uuid.hpp"
#include "corvane/extension_runtime/registry/bundled_reconciliation.hpp"
#include "corvane/extension_runtime/registry/registry_operations.hpp"
#include "corvane/json/write.hpp"

namespace corvane::shell {
namespace subagent_commands_test {

namespace fs = std::filesystem;
using testing::CallRecord;
using testing::CommandHarness;
using testing::EmittedEvent;
using testing::format_call;
using testing::skills_invalidated;

// Runs the subagent commands over a data folder, with small shell scripts in place of the agents'
// programs, and checks answers, events and files. A change is previewed, then sent with the
// preview's confirmation under the same request id. Events tell how far a command got: a change
// that ran or was refused as stale announces both views, while previews, reads, drafts, unreadable
// requests and calls before the runtime exists announce nothing. SetUp writes the scripts but
// leaves the runtime unbuilt, so a test can act before that point.
const std::vector<EmittedEvent> k_none;
// Compared with ==, so both the order and the payloads must match.
const std::vector<EmittedEvent> k_subagents_then_skills{
    {"subagents://invalidated", R"({"query":"subagents_snapshot"})"}, skills_invalidated()};

std::string new_id() { return base::Uuid::new_v4().to_string(); }

// The default id is evaluated at each call, so two calls without one are two different requests;
// confirmed therefore passes one id to both its preview and its command.
std::string request(const std::string& action, const std::string& confirmation = "null",
                    const std::string& request_id = new_id()) {
  return R"({"request":{"requestId":")" + request_id + R"(","action":)" + action +
         R"(,"confirmation":)" + confirmation + "}}";
}

std::string create_action(const std::string& name) {
  return R"({"kind":"create","name":")" + name +
         R"(","description":"Reviews a change before it is merged.",)"
         R"("rolePrompt":"You review changes carefully.","memberNames":[]})";
}

std::string draft_request(const std::string& agent_id) {
  return R"({"request":{"requestId":")" + new_id() + R"(","agentId":")" + agent_id +
         R"(","mode":"fill","name":"reviewer","description":"","memberNames":[]}})";
}

class SubagentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Claude Code's program answers a draft job with what "output" holds; Codex's program
    // leaves a mark when it is asked anything but its version.
    const fs::path jobs = harness.world().home().parent_path();
    output_ = jobs / "output";
    codex_mark_ = jobs / "codex-ran";
    // The last argument is branches of a shell case statement. The -p branch reads its input to
    // the end before it answers, so the caller can finish writing, and it opens the output file at
    // that moment, so a test can set the answer after SetUp.
    harness.world().write_agent_program(
        "claude", "2.1.300 (Claude Code)",
        "  --help) echo 'Usage: claude [--output-format FORMAT] [--no-session-persistence]' ;;\n"
        "  -p) /bin/cat > /dev/null; /bin/cat '" +
            output_.string() + "'; exit 0 ;;\n");
    harness.world().write_agent_program("codex", "1.0.0",
                                        "  *) : > '" + codex_mark_.string() + "'; exit 0 ;;\n");
  }

  // Separate from SetUp so that a test can call a command, or change the registry on disk, before
  // the runtime exists.
  void build() {
    ASSERT_TRUE(harness.build_runtime());
    if (!harness.agents_loaded()) GTEST_SKIP() << "built-in agent components not built";
  }

  // Previews `action`, then carries it out with the preview's confirmation.
  CallRecord confirmed(const std::string& action) {
    const std::string request_id = new_id();
    CallRecord preview = harness.call("preview_subagent", request(action, "null", request_id));
    EXPECT_TRUE(preview.resolved) << format_call(preview);
    const json::Value confirmation = *preview.value().find("confirmation");
    return harness.call("command_subagent",
                        request(action, json::to_compact_string(confirmation), request_id));
  }

  // Reads a new snapshot and compares the whole name; when none matches it records a failure and
  // returns an empty id.
  std::string subagent_id(const std::string& name) {
    CallRecord view = harness.call("subagents_snapshot", "{}");
    const json::Value value = view.value();
    for (const auto& entry : value.find("subagents")->as_array()) {
      const json::Value* subagent = entry.find("subagent");
      if (subagent->find("name")->as_string() == name) return subagent->find("id")->as_string();
    }
    ADD_FAILURE() << "no subagent " << name << ": " << view.json;
    return {};
  }

  CommandHarness harness;
  fs::path output_;
  fs::path codex_mark_;
};

TEST_F(SubagentCommands, ASubagentGoesIntoCodexAndComesOutAgain) {
  build();
  CallRecord empty = harness.call("subagents_snapshot", "{}");
  ASSERT_TRUE(empty.resolved) << format_call(empty);
  EXPECT_EQ(empty.events, k_none);
  EXPECT_TRUE(empty.value().find("subagents")->as_array().empty());
  EXPECT_TRUE(empty.value().find("storageIssues")->as_array().empty());

  // A preview changes nothing, announces nothing, and gives the same confirmation twice.
  const std::string create = create_action("fixture-reviewer");
  // Kept as one text because calling request again would draw a new request id, and the second
  // preview would then not be the same question.
  const std::string asked = request(create);
  CallRecord first = harness.call("preview_subagent", asked);
  ASSERT_TRUE(first.resolved) << format_call(first);
  EXPECT_EQ(first.events, k_none);
  EXPECT_EQ(harness.call("preview_subagent", asked).json, first.json);
  EXPECT_TRUE(
      harness.call("subagents_snapshot", "{}").value().find("subagents")->as_array().empty());

  CallRecord created = confirmed(create);
  ASSERT_TRUE(created.resolved) << format_call(created);
  EXPECT_EQ(created.events, k_subagents_then_skills);
  EXPECT_TRUE(created.value().find("operationId")->is_string()) << created.json;
  EXPECT_FALSE(created.value().find("unchanged")->as_bool());
  const std::string id = subagent_id("fixture-reviewer");
  ASSERT_FALSE(id.empty());

  const fs::path file = harness.world().home() / ".codex" / "agents" / "fixture-reviewer.toml";
  const std::string install = R"({"kind":"install","agentId":"codex","subagentId":")" + id + "\"}";
  CallRecord installed = confirmed(install);
  ASSERT_TRUE(installed.resolved) << format_call(installed);
  EXPECT_EQ(installed.events, k_subagents_then_skills);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(bootstrap::testing::read_file(file).find("You review changes carefully."),
            std::string::npos);

  CallRecord removed =
      confirmed(R"({"kind":"uninstall","agentId":"codex","subagentId":")" + id + "\"}");
  ASSERT_TRUE(removed.resolved) << format_call(removed);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SubagentCommands, ARefusedChangeStillHasThePageReadBothViews) {
  build();
  ASSERT_TRUE(confirmed(create_action("reviewer")).resolved);
  const std::string id = subagent_id("reviewer");
  // A save whose confirmation is not the one of its preview.
  const std::string save = R"({"kind":"save","subagentId":")" + id +
                           R"(","revision":1,"name":"reviewer","description":"Other.",)"
                           R"("rolePrompt":"You review.","memberNames":[]})";
  // The confirmation is a JSON string with its own quotes, so the request is readable and is
  // refused for its content. It has got past the reader, and the page is still told to read both
  // views.
  CallRecord stale = harness.call("command_subagent", request(save, R"("not-the-preview")"));
  EXPECT_EQ(stale.code(), "preview_stale") << format_call(stale);
  EXPECT_EQ(stale.events, k_subagents_then_skills);
  const json::Value view = harness.call("subagents_snapshot", "{}").value();
  EXPECT_EQ(
      view.find("subagents")->as_array()[0].find("subagent")->find("description")->as_string(),
      "Reviews a change before it is merged.");

  // A request the reader refuses runs nothing and announces nothing.
  CallRecord unread = harness.call("command_subagent",
                                   request(R"({"kind":"Create","name":"x","description":"y"})"));
  EXPECT_FALSE(unread.resolved);
  // Kinds are matched by case, so Create is not create. The action also lacks the prompt and the
  // members, but the answer is about the kind.
  EXPECT_NE(unread.json.find("unknown variant"), std::string::npos) << unread.json;
  EXPECT_EQ(unread.events, k_none);
}

TEST_F(SubagentCommands, BeforeTheRuntimeIsBuiltNothingRunsOrIsAnnounced) {
  // Neither build nor build_runtime has run. Unlike the stale save, this refusal brings no events.
  CallRecord early = harness.call("command_subagent", request(create_action("reviewer")));
  EXPECT_EQ(
      early.json,
      R"({"code":"runtime_initializing","message":"Runtime is not ready","retryable":false})");
  EXPECT_EQ(early.events, k_none);
  EXPECT_EQ(harness.call("subagents_snapshot", "{}").code(), "runtime_initializing");
}

TEST_F(SubagentCommands, ADraftIsAnsweredAsOneJsonString) {
  build();
  // The program wraps the text in an object, and the draft is its result member alone. The escaped
  // quotes and line break are decoded from that object and encoded again in the answer.
  bootstrap::testing::write_file(
      output_, R"({"is_error":false,"result":"Reviews \"risky\" changes.\nThen reports."})");
  CallRecord drafted = harness.call("subagent_description_draft", draft_request("claude-code"));
  ASSERT_TRUE(drafted.resolved) << format_call(drafted);
  EXPECT_EQ(drafted.json, R"("Reviews \"risky\" changes.\nThen reports.")");
  EXPECT_EQ(drafted.events, k_none);
}

TEST_F(SubagentCommands, ADraftForAnAgentWhoseExtensionIsOffNeverStartsItsProgram) {
  {
    // The extension is switched off in the data folder before the runtime is built from it. The
    // block ends the life of the registry handle and the listing before the runtime opens the same
    // folder.
    auto registry = extension_runtime::sync_bundled_extensions(harness.world().data());
    ASSERT_TRUE(registry.has_value());
    auto listing = extension_runtime::load_extension_listing(**registry);
    ASSERT_TRUE(listing.has_value());
    ASSERT_TRUE(extension_runtime::registry_set_enabled(**registry, "agent.codex", false,
                                                        listing->revision));
  }
  ASSERT_TRUE(harness.build_runtime());
  // Building the runtime may already have run the program and left the mark, so it is cleared here
  // and the last check speaks for the draft alone. Removing a file that is not there is not an
  // error.
  fs::remove(codex_mark_);
  CallRecord refused = harness.call("subagent_description_draft", draft_request("codex"));
  EXPECT_EQ(refused.code(), "agent_extension_inactive") << format_call(refused);
  EXPECT_FALSE(fs::exists(codex_mark_));
}

}  // namespace subagent_commands_test
}  // namespace corvane::shell
