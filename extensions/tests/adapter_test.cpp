// The built-in components loaded by the agent adapter and the source-component loader, with
// the real host interfaces and their grants: every answer passes the host's own checks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "corvane/extension_runtime/adapter/extension_agent.hpp"
#include "corvane/extension_runtime/adapter/source_component.hpp"
#include "corvane/extension_runtime/contracts/extension_manifest.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace adapter_test {

namespace er = corvane::extension_runtime;
namespace adapter = corvane::extension_runtime::adapter;

// Gives nothing when the component's bytes are empty, which the caller turns into a skip. A
// manifest that does not parse or an agent that does not load also gives nothing, but has recorded
// a failure by then, so the test counts as failed and not as skipped.
std::optional<adapter::ExtensionAgent> load(const std::string& id, const std::string& folder,
                                            const fs::path& home) {
  std::string bytes = component_bytes(id);
  if (bytes.empty()) return std::nullopt;
  auto manifest = er::parse_extension_manifest(manifest_text(folder));
  EXPECT_TRUE(manifest.has_value());
  if (!manifest) return std::nullopt;
  er::PermissionSet permissions = er::permission_set_from_manifest(*manifest);
  std::span<const std::uint8_t> wasm(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  adapter::AgentLoadOptions options;
  // The callback hands out spans, which own nothing. It holds this shared copy by value, so the
  // bytes live as long as any copy of the callback; a span over the local `bytes` would dangle
  // once `load` returns. The name asked for is ignored, and the answer is the same component each
  // time.
  auto owned = std::make_shared<std::string>(bytes);
  options.bundled_wasm = [owned](std::string_view) -> std::optional<std::span<const std::uint8_t>> {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(owned->data()),
                                         owned->size());
  };
  auto agent = adapter::load_agent_extension(*manifest, wasm, home, permissions, options);
  EXPECT_TRUE(agent.has_value()) << (agent ? "" : agent.error().display());
  if (!agent) return std::nullopt;
  return std::move(*agent);
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. It expands to several statements and declares two names, so it needs a braced scope of
// its own, and `var` is a reference into the optional beside it, valid only within that scope.
#define CORVANE_REQUIRE_AGENT(var, id, folder, home)                                   \
  auto var##_loaded = load(id, folder, home);                                          \
  if (!var##_loaded) GTEST_SKIP() << "component " << id << " was not built or loaded"; \
  const adapter::ExtensionAgent& var = *var##_loaded

TEST(RealHost, ClaudeCodeLoadsAndItsPluginSourcesPassTheGrant) {
  TempHome home;
  fs::path install = home.path() / ".claude/plugins/cache/official/review/1.0.0";
  fs::create_directories(install / "skills/check");
  // The key "review@official" ties the two files together: the settings switch the plugin on, and
  // the list of installed plugins says where it lies. The install path goes through `quote`
  // because it is placed inside JSON text.
  write_file(home.path() / ".claude/settings.json",
             "{\"enabledPlugins\":{\"review@official\":true}}");
  write_file(home.path() / ".claude/plugins/installed_plugins.json",
             "{\"version\":2,\"plugins\":{\"review@official\":[{\"installPath\":" +
                 quote(install.string()) + "}]}}");
  CORVANE_REQUIRE_AGENT(agent, "agent.claude-code", "claude-code", home.path());
  EXPECT_EQ(agent.identity().agent_id, "claude-code");
  EXPECT_EQ(agent.cli_candidates(), std::vector<std::string>{"claude"});
  auto sources = agent.skill_sources(home.path());
  ASSERT_TRUE(sources.has_value()) << sources.error().display();
  ASSERT_TRUE(sources->is_array());
  // Exactly two sources are expected, and their order counts: the plugin's install folder comes
  // second.
  ASSERT_EQ(sources->as_array().size(), 2u);
  EXPECT_EQ(sources->as_array()[1].find("root")->as_string(), install.string());

  // The content path is never created here, so a target is planned from names alone. The skill's
  // name becomes the last component of the entry path, which is why "../x", a name that would
  // climb out of the skills folder, has to come back as an error with its own code.
  auto target = agent.skill_target(home.path(), "pdf", "/data/content/abc");
  ASSERT_TRUE(target.has_value()) << target.error().message;
  EXPECT_EQ(target->entry_path, home.path() / ".claude/skills/pdf");
  auto unsafe = agent.skill_target(home.path(), "../x", "/data/content/abc");
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().code, "unsafe_skill_name");
}

// Each agent gets its own block, since the macro would otherwise declare `agent` twice. A skip in
// the first block leaves the whole test, so the Codex half does not run then either.
TEST(RealHost, HistoriesAreReadThroughTheGrantedRoots) {
  TempHome home;
  fs::path project = home.path() / "work/app";
  // The folder has to exist: `fs::canonical` throws for a missing path. The expected value is the
  // canonical path, so the comparison also holds when the temporary folder is reached through a
  // symbolic link.
  fs::create_directories(project);
  write_file(home.path() / ".claude/history.jsonl",
             "{\"display\":\"x\",\"project\":" + quote(project.string()) + "}\n");
  std::atomic<bool> cancelled{false};
  {
    CORVANE_REQUIRE_AGENT(agent, "agent.claude-code", "claude-code", home.path());
    auto history = agent.locate_history(home.path(), cancelled);
    EXPECT_EQ(history.status, er::HistoryIndexStatus::available);
    EXPECT_EQ(history.projects, std::vector<fs::path>{fs::canonical(project)});
  }
  {
    fs::path db = home.path() / ".codex/state_5.sqlite";
    fs::create_directories(db.parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // The second row has an empty `cwd`, and the expected list still holds a single project, so an
    // empty folder must be dropped and not reported.
    std::string sql = "CREATE TABLE threads (cwd TEXT); INSERT INTO threads VALUES (" +
                      quote(project.string()) + "), ('');";
    // `quote` writes the double quotes of JSON, while an SQL text literal takes single ones. Every
    // double quote in the statement is replaced, which works because the path is the only quoted
    // value that needs it and `''` has none.
    std::replace(sql.begin(), sql.end(), '"', '\'');
    ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    CORVANE_REQUIRE_AGENT(agent, "agent.codex", "codex", home.path());
    auto history = agent.locate_history(home.path(), cancelled);
    EXPECT_EQ(history.status, er::HistoryIndexStatus::available);
    EXPECT_EQ(history.projects, std::vector<fs::path>{fs::canonical(project)});
  }
}

TEST(RealHost, SubagentPlansPassTheWriteScopes) {
  TempHome home;
  // Written before the loop and so present for all four agents, though it is named for one of
  // them.
  write_file(home.path() / ".openclaw/openclaw.json", "{}");
  er::NativeSubagentDefinition definition{"id-1", "reviewer", "Reviews changes", "Review.", {}};
  for (const auto& [id, folder] :
       std::vector<std::pair<std::string, std::string>>{{"agent.claude-code", "claude-code"},
                                                        {"agent.codex", "codex"},
                                                        {"agent.opencode", "opencode"},
                                                        {"agent.openclaw", "openclaw"}}) {
    // A skip here ends the whole test and not just this turn, so agents later in the list go
    // unchecked when an earlier component is absent.
    CORVANE_REQUIRE_AGENT(agent, id, folder, home.path());
    auto plan = agent.subagent_plan(home.path(), definition);
    ASSERT_TRUE(plan.has_value()) << id << ": " << plan.error().code << " " << plan.error().message;
    EXPECT_FALSE(plan->files.empty());
    // The name "default" must be refused by Codex and OpenClaw. For the other two the answer is
    // left open: nothing is asserted about it.
    auto reserved = agent.subagent_plan(home.path(), {"id-2", "default", "d", "p", {}});
    if (id == "agent.codex" || id == "agent.openclaw") {
      ASSERT_FALSE(reserved.has_value());
      EXPECT_EQ(reserved.error().code, "subagent_native_name_reserved");
    }
  }
}

// A prompt the library keeps (up to 1 MiB) grows when written out for the extension: one of
// quotes and backslashes doubles. Past what an extension run takes it is refused as too large,
// not as a failure of the extension; a long plain prompt below that still installs.
TEST(RealHost, APromptTooLargeToHandToTheExtensionIsSaidToBeTooLarge) {
  TempHome home;
  CORVANE_REQUIRE_AGENT(agent, "agent.claude-code", "claude-code", home.path());
  // Each quote is written as two bytes, so 600,000 of them become 1,200,000, past 1 MiB
  // (1,048,576), although the prompt itself is well below it.
  const std::string quoted(600'000, '"');
  auto refused =
      agent.subagent_plan(home.path(), {"id-1", "reviewer", "Reviews changes", quoted, {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "subagent_prompt_too_large");
  // Letters need no escape, so these 900,000 bytes stay 900,000. The raw prompt is longer than the
  // refused one, which shows that the written size decides and not the length of the text.
  const std::string plain(900'000, 'a');
  auto planned =
      agent.subagent_plan(home.path(), {"id-1", "reviewer", "Reviews changes", plain, {}});
  ASSERT_TRUE(planned.has_value()) << planned.error().code << " " << planned.error().message;
}

TEST(RealHost, InvocationPlansPassThePlanCheckAndResultsAreRead) {
  TempHome home;
  CORVANE_REQUIRE_AGENT(agent, "agent.codex", "codex", home.path());
  base::AgentJobRequest request{"req-1", "codex", "Say hello"};
  auto plan = agent.invocation_plan("/usr/bin/codex", "/tmp/job", {}, request,
                                    {{"--model", std::string("o3")}});
  ASSERT_TRUE(plan.has_value());
  // A closing "-" makes the Codex command read its prompt from standard input. It has to stay last
  // even though the caller passed an option of its own.
  EXPECT_EQ(plan->arguments.back(), "-");
  std::string output =
      "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"hello\"}}\n";
  auto result = agent.parse_result(request, true, output, "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "hello");
  // The same output as before, with only the success flag turned to false: a readable answer must
  // not hide that the run failed.
  auto failed = agent.parse_result(request, false, output, "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), base::AgentInvocationErrorKind::agent_failed);
  EXPECT_TRUE(agent.invocation_descriptor().available);
  EXPECT_EQ(agent.reserved_arguments().size(), 22u);
  // Codex plans no safety probe, and the matching check then has to accept empty text.
  EXPECT_FALSE(agent.safety_probe("/usr/bin/codex", "/tmp/job", {}).has_value());
  EXPECT_TRUE(agent.verify_safety_probe(""));
}

TEST(RealHost, GitHubSourcePreparesAndAnswers) {
  std::string bytes = component_bytes("source.github");
  if (bytes.empty()) GTEST_SKIP() << "component source.github was not built";
  auto manifest = er::parse_extension_manifest(manifest_text("github"));
  ASSERT_TRUE(manifest.has_value());
  TempHome home;
  // Shared ownership for the same reason as in `load`: the callback's spans must point at bytes
  // that the callback itself keeps alive.
  auto owned = std::make_shared<std::string>(bytes);
  adapter::SourceLoadOptions options;
  options.bundled_wasm = [owned](std::string_view) -> std::optional<std::span<const std::uint8_t>> {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(owned->data()),
                                         owned->size());
  };
  auto component = adapter::prepare_source_component(
      *manifest,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()),
      home.path(), er::permission_set_from_manifest(*manifest), options);
  ASSERT_TRUE(component.has_value()) << component.error();
  auto answer = adapter::call_source_provider_operation(**component, "normalize-input",
                                                        "{\"url\":\"git@github.com:a/b.git\"}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Looked up as text, so the member's place in the answer does not matter, but its compact
  // spelling without spaces does.
  EXPECT_NE(answer->find("\"providerKey\":\"github.com/a/b\""), std::string::npos);
}

}  // namespace adapter_test
}  // namespace corvane::extensions::testing
