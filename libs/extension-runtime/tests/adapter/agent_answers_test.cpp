// Invocation, native subagents and history, answered by the fixture agent component.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "agent_fixture.hpp"

namespace corvane::extension_runtime::adapter {

namespace agent_answers_test {

namespace fs = std::filesystem;
using testing::AgentFixture;
using Kind = base::AgentInvocationErrorKind;

using AgentInvocation = AgentFixture;

// Two loads of the same component, one with every permission in all_permissions() and one with
// none, show which answers depend on a grant.
TEST_F(AgentInvocation, DescriptorCompatibilityAndReservedArguments) {
  auto agent = load(all_permissions());
  auto descriptor = agent.invocation_descriptor();
  EXPECT_TRUE(descriptor.available);
  EXPECT_EQ(descriptor.supported_output_formats,
            (std::vector<base::AgentOutputFormat>{base::AgentOutputFormat::text,
                                                  base::AgentOutputFormat::json}));
  EXPECT_EQ(agent.invocation_compatibility().probe_arguments,
            std::vector<std::string>{"--version"});
  EXPECT_EQ(agent.reserved_arguments(), (std::set<std::string>{"--print", "--safety"}));

  // Without a grant the agent still names itself, but the descriptor is marked unavailable, gives
  // extension_permission_required as the reason and lists no output formats. A caller can
  // therefore show the agent and explain why it cannot run.
  auto ungranted = load({});
  auto fallback = ungranted.invocation_descriptor();
  EXPECT_EQ(fallback, (base::AgentInvocationDescriptor{
                          "fixture", "Fixture Agent", false, "extension_permission_required", {}}));
  // The exports that need no grant still answer.
  EXPECT_EQ(ungranted.reserved_arguments().size(), 2u);
  EXPECT_EQ(ungranted.invocation_compatibility().required_probe_fragments,
            std::vector<std::string>{"fixture"});
}

TEST_F(AgentInvocation, SafetyProbeAndVerdict) {
  auto agent = load(all_permissions());
  // The program and the working folder are absolute here, as a plan needs. The last argument is
  // handed to the call, yet the expected plan holds just what the fixture answered, --safety.
  auto plan = agent.safety_probe("/usr/bin/fixture-cli", home.path(), {"--safe"});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->arguments, std::vector<std::string>{"--safety"});
  EXPECT_EQ(agent.safety_probe("/usr/bin/none", home.path(), {}), std::nullopt);  // answered null
  // A relative program and folder give no plan. The result is nullopt and not an error, so a
  // caller must treat an absent plan as "no probe available".
  EXPECT_EQ(agent.safety_probe("relative/fixture-cli", "relative", {}), std::nullopt);
  // With no permissions the same absolute program gets no probe plan either.
  EXPECT_EQ(load({}).safety_probe("/usr/bin/fixture-cli", home.path(), {}), std::nullopt);
  // The verdict fails closed. Of the four outputs tried here just "ok" passes; a negative answer,
  // an answer of the wrong type and the empty output all read as false, so a garbled answer cannot
  // count as a passed probe.
  EXPECT_TRUE(agent.verify_safety_probe("ok"));
  EXPECT_FALSE(agent.verify_safety_probe("no"));
  EXPECT_FALSE(agent.verify_safety_probe("s"));  // a string, not a boolean
  EXPECT_FALSE(agent.verify_safety_probe(""));
}

TEST_F(AgentInvocation, InvocationPlanIsCheckedAgainstTheChosenProgram) {
  auto agent = load(all_permissions());
  const fs::path exe = "/usr/bin/fixture-cli";
  // One argument with a value and one bare flag, where nullopt stands for the missing value.
  const std::vector<base::AgentCliArgument> arguments = {{"--model", "m"},
                                                         {"--fast", std::nullopt}};
  // The prompt is the one thing that changes between calls, and the fixture picks its answer by
  // it. Program, folder and arguments stay the same, so a different outcome comes from the guest's
  // answer and not from the input around it.
  auto plan_for = [&](std::string prompt) {
    return agent.invocation_plan(exe, home.path(), {},
                                 base::AgentJobRequest{"r1", "fixture", prompt}, arguments);
  };
  auto plan = plan_for("Summarise this");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->program, exe);
  EXPECT_EQ(plan->arguments, (std::vector<std::string>{"--print", "Summarise this"}));
  EXPECT_EQ(plan->environment,
            (std::vector<std::pair<std::string, std::string>>{{"FIXTURE", "1"}}));
  // The two prompts look alike but end in different kinds: invalid_arguments for the first,
  // agent_unavailable for the second. Code that handles a refused invocation must not expect one
  // kind for both.
  EXPECT_EQ(plan_for("bad-args").error(), Kind::invalid_arguments);
  EXPECT_EQ(plan_for("bad-args-space").error(), Kind::agent_unavailable);
  // A plan that names a program other than exe is refused with invalid_arguments and never handed
  // back, so the caller cannot start a program that it did not choose.
  EXPECT_EQ(plan_for("other-program").error(), Kind::invalid_arguments);
  // Being allowed to probe is not enough to invoke. The grant holds cli_probe alone, so even a
  // harmless prompt and an empty argument list give agent_unavailable.
  EXPECT_EQ(
      load({Permission::cli_probe})
          .invocation_plan(exe, home.path(), {}, base::AgentJobRequest{"r1", "fixture", "x"}, {})
          .error(),
      Kind::agent_unavailable);
  EXPECT_EQ(base::agent_invocation_error_code(Kind::invalid_output), "invalid_output");
}

TEST_F(AgentInvocation, ParseResultMustNameTheRequestAndTheAgent) {
  // Reading a result needs no grant: the agent is loaded with an empty permission set and still
  // parses.
  auto agent = load({});
  // The request id selects the fixture's answer, while the agent id and the output text stay
  // fixed. The success flag tells the guest how the process ended.
  auto parse = [&](std::string request_id, bool success) {
    return agent.parse_result(base::AgentJobRequest{request_id, "fixture", "p"}, success, "out",
                              "");
  };
  auto result = parse("req-1", true);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (base::AgentInvocationResult{"req-1", "fixture", "done", std::nullopt}));
  // A run that did not succeed is still a readable result, here with the text "failed". The error
  // side is kept for answers that cannot be used.
  EXPECT_EQ(parse("req-2", false)->text, "failed");
  // The answer for this request does not match the id that was asked for. It is dropped as
  // invalid_output, so one request cannot receive the result of another.
  EXPECT_EQ(parse("other", true).error(), Kind::invalid_output);
  EXPECT_EQ(parse("err-output", true).error(), Kind::invalid_output);
  // Guest errors are mapped to different kinds: err-output becomes invalid_output, err-agent
  // becomes agent_failed, and err-other ends in the general agent_unavailable.
  EXPECT_EQ(parse("err-agent", true).error(), Kind::agent_failed);
  EXPECT_EQ(parse("err-other", true).error(), Kind::agent_unavailable);
}

using NativeSubagents = AgentFixture;

// Builds a definition in which the name alone varies. The fixture chooses its answer by that name,
// so the tests below use names such as "outside" or "no-files" as switches.
NativeSubagentDefinition definition(std::string name) {
  return NativeSubagentDefinition{"id-1",
                                  std::move(name),
                                  "Reviews code",
                                  "Be careful",
                                  {NativeSkillBinding{"skill", "/store/skill"}}};
}

TEST_F(NativeSubagents, CapabilityAndPlansWithinTheWriteScopes) {
  auto agent = load({});
  auto capability = agent.subagent_capability();
  EXPECT_TRUE(capability.supported);
  EXPECT_EQ(capability.empty_prompt_minimum_version, "1.2.0");

  auto plan = agent.subagent_plan(home.path(), definition("reviewer"));
  ASSERT_TRUE(plan) << plan.error().message;
  // The size is asserted before files[0] is read, because indexing an empty vector is undefined.
  ASSERT_EQ(plan->files.size(), 1u);
  // The path lies below .fixture/agents, one of the subagent_roots in fixture_manifest(), which is
  // why the host accepts it.
  EXPECT_EQ(plan->files[0].path, home.text() + "/.fixture/agents/reviewer.md");
  EXPECT_EQ(plan->diagnostics, std::vector<std::string>{"planned"});
  auto entry = agent.subagent_plan(home.path(), definition("json"));
  ASSERT_TRUE(entry) << entry.error().message;
  // This plan writes an entry into a shared config file and not a file of its own. The manifest
  // declares the key "agents" for .fixture/config.json, and the key path {"agents", "json"} stays
  // below it, ending in the name of the definition.
  EXPECT_EQ(entry->files[0].content.keys, (std::vector<std::string>{"agents", "json"}));

  // Folds a result into "ok" or "code: message", so that one comparison covers both parts of the
  // error.
  auto error_of = [&](std::string name) {
    auto r = agent.subagent_plan(home.path(), definition(std::move(name)));
    return r ? std::string("ok") : r.error().code + ": " + r.error().message;
  };
  EXPECT_EQ(error_of("err-setup"),
            "subagent_native_setup_required: Native subagent configuration is unavailable");
  // Guest text that is no snake_case code is not passed on as one.
  EXPECT_EQ(error_of("err-weird"),
            "extension_failed: extension_guest: Setup Required: see <a href>");
  EXPECT_EQ(error_of("outside"),
            "extension_invalid_plan: Native configuration is outside the extension grant");
  // Inside a declared root, but the shared skills folder is never written.
  EXPECT_EQ(error_of("shared-skills"),
            "extension_invalid_plan: Native configuration is outside the extension grant");
  // A wrong home and an empty file list are faults of the plan as a whole. They share the scope
  // message, which differs from the message for a single path outside the grant.
  EXPECT_EQ(error_of("wrong-home"), "extension_invalid_plan: Invalid native configuration scope");
  EXPECT_EQ(error_of("no-files"), "extension_invalid_plan: Invalid native configuration scope");

  // The name "reviewer" was planned without error above. Once .fixture/agents is a link to another
  // folder the same call fails, so the disk is looked at on each call and an earlier success does
  // not carry over. This step comes last because the link stays in the home for the rest of the
  // test.
  testing::TempHome elsewhere;
  home.dir(".fixture");
  home.link(".fixture/agents", elsewhere.path());
  EXPECT_EQ(error_of("reviewer"),
            "unsafe_root: Agent Skills root contains a symbolic link or junction");
}

// Clears the declared roots but leaves the rest of the manifest, including the shared config
// entry. The plan for reviewer.md, accepted in the test above, is then refused. load() always uses
// the unchanged manifest, so this test calls load_agent_extension itself.
TEST_F(NativeSubagents, NoDeclaredRootsGrantNoFiles) {
  auto manifest = testing::fixture_manifest();
  manifest.subagent_roots.clear();
  auto agent = load_agent_extension(manifest, wasm, home.path(), {});
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->subagent_plan(home.path(), definition("reviewer")).error().message,
            "Native configuration is outside the extension grant");
}

// An extension whose query answers do not read: every operation falls back, none fails.
TEST(AgentFallbacks, UnreadableAnswersGiveTheSafeDefaults) {
  // A different component from the host_agent.wasm that AgentFixture loads.
  auto wasm = testing::read_fixture("agent.wasm");
  if (wasm.empty()) GTEST_SKIP() << "fixture agent.wasm was not built";
  // cli_invoke is granted so that the descriptor gets past the permission check. Without it the
  // reason below would be extension_permission_required and the unreadable answer would go
  // untested.
  auto component = engine::prepare_agent_component(wasm, "/", {Permission::cli_invoke}, {}, {},
                                                   false, std::nullopt);
  ASSERT_TRUE(component);
  // The agent is put together by hand because load_agent_extension would refuse it: the skills
  // root here is ".f", while the manifest says ".fixture/skills".
  ExtensionAgent agent(testing::fixture_manifest(), "/", {}, {"fixture-cli"}, *component,
                       std::make_shared<const Identity>(
                           Identity{"fixture", "Fixture Agent", 1, "fixture-cli", ".f"}),
                       {Permission::cli_invoke});
  EXPECT_EQ(agent.subagent_capability(), SubagentCapability::unsupported());
  EXPECT_EQ(agent.invocation_descriptor().unavailable_reason, "extension_failed");
  EXPECT_EQ(agent.invocation_compatibility(), base::AgentInvocationCompatibility{});
  EXPECT_TRUE(agent.reserved_arguments().empty());
  // The echoing request exports answer their input, which is no plan and no verdict.
  EXPECT_EQ(agent.safety_probe("/bin/x", "/tmp", {}), std::nullopt);
  EXPECT_FALSE(agent.verify_safety_probe("ok"));
  // An answer that does not read at all gives agent_unavailable, unlike a readable answer for the
  // wrong request, which gives invalid_output.
  EXPECT_EQ(agent.parse_result(base::AgentJobRequest{"r", "fixture", ""}, true, "", "").error(),
            base::AgentInvocationErrorKind::agent_unavailable);
  std::atomic<bool> cancelled{false};
  // The status is incompatible and not missing, so a caller can tell an answer it cannot read from
  // an agent without history.
  EXPECT_EQ(agent.locate_history("/", cancelled).status, HistoryIndexStatus::incompatible);
}

TEST(GuestErrorText, CodesAreSnakeCaseWordsAndMessagesAreBounded) {
  EXPECT_TRUE(is_guest_error_code("subagent_native_setup_required"));
  // 64 characters is the longest accepted code; the list below has the same letter 65 times and is
  // refused.
  EXPECT_TRUE(is_guest_error_code(std::string(64, 'a')));
  for (std::string bad :
       std::vector<std::string>{"", "Upper", "1st", "with space", "dash-ed", std::string(65, 'a')})
    EXPECT_FALSE(is_guest_error_code(bad)) << bad;
  // The 4095 letters fill offsets 0 to 4094, so the two bytes of the next character sit at offsets
  // 4095 and 4096. The expected text stops before both, which shows that the cut does not leave
  // half of a UTF-8 sequence at the end.
  std::string long_text(4095, 'a');
  long_text += "\xC3\xA4tail";
  EXPECT_EQ(bounded_guest_text(long_text), std::string(4095, 'a'));
  EXPECT_EQ(bounded_guest_text("short"), "short");
}

using AgentHistory = AgentFixture;

TEST_F(AgentHistory, ProjectsAreCanonicalExistingFoldersSortedOnce) {
  // The folder b is made and listed before a, so the order in the result can only come from
  // sorting.
  auto b = home.dir("work/b");
  auto a = home.dir("work/a");
  home.link("work/a-link", a);
  home.dir("work/node_modules/pkg");
  // The filter on node_modules respects letter case: this folder is kept while
  // work/node_modules/pkg is dropped.
  auto kept_case = home.dir("work/Node_Modules");
  home.file("work/file.txt");
  // Nine lines lead to three projects. The link a-link resolves to a and counts once; the folder
  // below node_modules, the home itself, the relative path, the plain file and the missing folder
  // are all left out.
  home.file(".fixture/history/projects.txt",
            b.string() + "\n" + a.string() + "\n" + (home / "work/a-link").string() + "\n" +
                (home / "work/node_modules/pkg").string() + "\n" + kept_case.string() + "\n" +
                home.text() + "\n" + "relative/dir\n" + (home / "work/file.txt").string() + "\n" +
                (home / "work/missing").string() + "\n");
  std::atomic<bool> cancelled{false};
  auto agent = load({Permission::history_files});
  auto result = agent.locate_history(home.path(), cancelled);
  EXPECT_EQ(result.capability, (HistoryCapability{"fixture", "Fixture Agent"}));
  EXPECT_EQ(result.status, HistoryIndexStatus::available);
  // Upper-case letters sort before lower-case ones, so Node_Modules comes ahead of a and b.
  EXPECT_EQ(result.projects, (std::vector<fs::path>{kept_case, a, b}));

  // The flag is set before the second call, which then reports missing and no projects although
  // the same file has just given three. An empty result after cancelling says nothing about the
  // history itself.
  cancelled = true;
  auto cancelled_result = agent.locate_history(home.path(), cancelled);
  EXPECT_EQ(cancelled_result.status, HistoryIndexStatus::missing);
  EXPECT_TRUE(cancelled_result.projects.empty());
}

TEST_F(AgentHistory, AnswersThatDoNotReadAreIncompatibleAndUngrantedHistoryIsMissing) {
  std::atomic<bool> cancelled{false};
  home.file(".fixture/history/projects.txt", "!not json");
  auto result = load({Permission::history_files}).locate_history(home.path(), cancelled);
  EXPECT_EQ(result.status, HistoryIndexStatus::incompatible);
  // Even an unreadable answer keeps the capability, so the caller knows which agent the status
  // belongs to.
  EXPECT_EQ(result.capability.id, "fixture");
  // Without a grant the guest reads nothing and answers that it has no history.
  EXPECT_EQ(load({}).locate_history(home.path(), cancelled).status, HistoryIndexStatus::missing);
}

TEST_F(AgentHistory, ProjectsFromTheAgentsSqliteHistory) {
  auto project = home.dir("code/app");
  home.dir(".fixture");
  sqlite3* db = nullptr;
  // The database is placed at the very path that fixture_manifest() lists in history_sqlite_roots.
  ASSERT_EQ(sqlite3_open((home / ".fixture/history.sqlite").c_str(), &db), SQLITE_OK);
  // One row names a real folder and the other a path that does not exist. Just the first survives,
  // so database rows pass the same existence check as lines of a text file.
  std::string sql = "create table projects(path text); insert into projects values('" +
                    project.string() + "'), ('/no/such/project');";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::atomic<bool> cancelled{false};
  // history_sqlite is enough by itself; history_files is not needed to read the database.
  auto result = load({Permission::history_sqlite}).locate_history(home.path(), cancelled);
  EXPECT_EQ(result.status, HistoryIndexStatus::available);
  EXPECT_EQ(result.projects, std::vector<fs::path>{project});
}

}  // namespace agent_answers_test
}  // namespace corvane::extension_runtime::adapter
