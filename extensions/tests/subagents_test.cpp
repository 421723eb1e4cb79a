// Native subagent plans of the built-in agents.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "corvane/extension_runtime/contracts/native_subagent.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace subagents_test {

namespace er = corvane::extension_runtime;
namespace cc = corvane::content_contracts;

// The description is fixed and already escaped; it holds quotes so that each output format has to
// escape them again in its own way. As with the prompt, the name goes through quote, while skills
// is spliced in raw and has to be ready JSON objects.
std::string plan_input(const TempHome& home, std::string_view name, std::string_view prompt,
                       std::string_view skills = "") {
  return "{\"definition\":{\"description\":\"Reviews \\\"risky\\\" changes\",\"id\":\"sub-1\","
         "\"name\":" +
         quote(name) + ",\"rolePrompt\":" + quote(prompt) + ",\"skills\":[" + std::string(skills) +
         "]},\"home\":" + quote(home.text()) + "}";
}

// Records a failure when the answer does not decode and hands back an empty plan, as a function
// with a result cannot use ASSERT. The calling test therefore goes on, and has to check the number
// of files, or use at(), before it reads one.
er::NativeSubagentPlan plan_for(const Guest& guest, const std::string& input,
                                const TestHost& host = {}) {
  auto plan = er::deserialize_native_subagent_plan(guest.answer("subagent-plan", input, host));
  // error() is read only when there is no plan; on a decoded one there is no error to read.
  EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message);
  return plan ? *plan : er::NativeSubagentPlan{};
}

// The path is only text in the plans and need not exist. The TOML plan uses it, while the Markdown
// ones use the name.
const std::string k_skill = "{\"name\":\"pdf-tools\",\"path\":\"/h/.codex/skills/pdf-tools\"}";

TEST(SubagentPlan, CodexWritesACustomAgentToml) {
  CORVANE_REQUIRE_GUEST(guest, "agent.codex");
  TempHome home;
  auto plan = plan_for(guest, plan_input(home, "reviewer", "Check\ttests.\nBe brief.", k_skill));
  EXPECT_EQ(plan.agent_id, "codex");
  EXPECT_EQ(plan.home_path, home.path());
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].path, home.text() + "/.codex/agents/reviewer.toml");
  // Checked before the text is read, since content of another kind keeps its data in other fields.
  ASSERT_EQ(plan.files[0].content.kind, cc::NativeConfigContent::Kind::text);
  const std::string& text = plan.files[0].content.text;
  EXPECT_TRUE(text.starts_with("name = ")) << text;
  // Declared outside the try block because the checks after it read the parsed table.
  toml::table table;
  try {
    // The text is parsed, not compared, so the plan is free in how it quotes and lays out its
    // values as long as they read back the same.
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    FAIL() << e.what() << "\n" << text;
  }
  EXPECT_EQ(table["name"].value<std::string>(), "reviewer");
  EXPECT_EQ(table["description"].value<std::string>(), "Reviews \"risky\" changes");
  EXPECT_EQ(table["developer_instructions"].value<std::string>(), "Check\ttests.\nBe brief.");
  // The entry points at the SKILL.md inside the skill's folder, so the path from the request gets
  // that name appended.
  EXPECT_EQ(table["skills"]["config"][0]["path"].value<std::string>(),
            "/h/.codex/skills/pdf-tools/SKILL.md");
  EXPECT_EQ(table["skills"]["config"][0]["enabled"].value<bool>(), true);
  EXPECT_EQ(plan.diagnostics, std::vector<std::string>{"subagent_codex_skills_configured"});

  // Characters TOML takes only escaped: DEL and the C1 controls.
  std::string awkward = "a\x7f b\xc2\x85 c \xc2\xa0 \\ \"q\" \x01";
  plan = plan_for(guest, plan_input(home, "reviewer", awkward));
  try {
    table = toml::parse(plan.files.at(0).content.text);
  } catch (const toml::parse_error& e) {
    FAIL() << e.what() << "\n" << plan.files.at(0).content.text;
  }
  // Equality after parsing shows that each escape decodes to the same bytes, which a successful
  // parse alone would not.
  EXPECT_EQ(table["developer_instructions"].value<std::string>(), awkward);
}

TEST(SubagentPlan, ClaudeCodeAndOpenCodeWriteMarkdownWithFrontMatter) {
  TempHome home;
  {
    CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
    auto plan = plan_for(guest, plan_input(home, "reviewer", "You review.", k_skill));
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].path, home.text() + "/.claude/agents/reviewer.md");
    // Compared byte for byte: the prompt follows the closing dashes directly and gets no line feed
    // of its own at the end.
    EXPECT_EQ(plan.files[0].content.text,
              "---\nname: \"reviewer\"\ndescription: \"Reviews \\\"risky\\\" changes\"\n"
              "skills: [\"pdf-tools\"]\n---\nYou review.");
    EXPECT_EQ(plan.diagnostics, std::vector<std::string>{"subagent_claude_skills_preloaded"});
  }
  {
    CORVANE_REQUIRE_GUEST(guest, "agent.opencode");
    auto plan = plan_for(guest, plan_input(home, "reviewer", "You review."));
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].path, home.text() + "/.config/opencode/agents/reviewer.md");
    // This front matter has no name line; the agent's name appears only in the file name.
    EXPECT_EQ(plan.files[0].content.text,
              "---\ndescription: \"Reviews \\\"risky\\\" changes\"\nmode: subagent\n---\n"
              "You review.");
    EXPECT_TRUE(plan.diagnostics.empty());
    // The same request with a skill adds a permission line. Only that line is looked for, so its
    // place in the front matter is left open.
    plan = plan_for(guest, plan_input(home, "reviewer", "x", k_skill));
    EXPECT_NE(plan.files[0].content.text.find("permission: {\"skill\": {\"pdf-tools\": "
                                              "\"allow\"}}\n"),
              std::string::npos);
  }
}

TEST(SubagentPlan, OpenClawWritesAgentsMarkdownAndItsConfigurationEntry) {
  CORVANE_REQUIRE_GUEST(guest, "agent.openclaw");
  TempHome home;
  // The guest reads openclaw.json to make its plan, so the host has to grant the folder that holds
  // it.
  TestHost host{{home.path() / ".openclaw"}};
  // Runs before the configuration file is written. Without that file the plan is refused, and the
  // same request succeeds once the file is there.
  auto missing = guest.run("subagent-plan", plan_input(home, "reviewer", "Review."), host);
  EXPECT_EQ(missing.kind, engine::OutcomeKind::rejected);
  EXPECT_EQ(missing.text, "subagent_native_setup_required");

  write_file(home.path() / ".openclaw/openclaw.json", "{\"agents\":{\"defaults\":{}}}");
  auto plan = plan_for(guest, plan_input(home, "reviewer", "Review."), host);
  EXPECT_EQ(plan.agent_id, "openclaw");
  ASSERT_EQ(plan.files.size(), 2u);
  std::string workspace = home.text() + "/.openclaw/workspaces/corvane/reviewer";
  EXPECT_EQ(plan.files[0].path, workspace + "/AGENTS.md");
  EXPECT_EQ(plan.files[0].content.text, "Review.");
  EXPECT_EQ(plan.files[1].path, home.text() + "/.openclaw/openclaw.json");
  // Not a whole file but a value with the path of keys it belongs under, so the plan names one
  // entry, agents.entries.reviewer, instead of a full text for the configuration.
  ASSERT_EQ(plan.files[1].content.kind, cc::NativeConfigContent::Kind::json_entry);
  EXPECT_EQ(plan.files[1].content.keys,
            (std::vector<std::string>{"agents", "entries", "reviewer"}));
  const json::Value& value = plan.files[1].content.value;
  ASSERT_TRUE(value.is_object());
  // Must be the same folder that AGENTS.md goes into, or the entry would point away from its own
  // instructions.
  EXPECT_EQ(value.find("workspace")->as_string(), workspace);
  EXPECT_EQ(value.find("ownership")->as_string(), "explicit");
  EXPECT_EQ(value.find("subagents")->find("allowAgents")->as_array().front().as_string(), "*");
  EXPECT_EQ(plan.diagnostics, (std::vector<std::string>{"subagent_delegation_permission_required",
                                                        "subagent_openclaw_description_local"}));

  // The file parses, but entries is an array where named entries need an object, so it is refused
  // as invalid and not reported as missing.
  write_file(home.path() / ".openclaw/openclaw.json", "{\"agents\":{\"entries\":[]}}");
  auto invalid = guest.run("subagent-plan", plan_input(home, "reviewer", "Review."), host);
  EXPECT_EQ(invalid.text, "subagent_native_config_invalid");
  // Unquoted keys, a trailing comma and a comment are not plain JSON. The plan is still made, but
  // its last diagnostic says that loading is unverified.
  write_file(home.path() / ".openclaw/openclaw.json", "{ agents: {}, // JSON5\n}");
  plan = plan_for(guest, plan_input(home, "reviewer", "Review."), host);
  EXPECT_EQ(plan.diagnostics.back(), "subagent_native_load_unverified");
}

TEST(SubagentPlan, RefusesNamesPromptsAndInputsTheAgentCannotTake) {
  TempHome home;
  struct Case {
    std::string id;
    std::string input;
    std::string error;
  };
  // Names fail in two ways: by form, as with a space, a path or a leading hyphen, and by being
  // reserved, which differs between agents and is tried once with capitals. A prompt of blanks
  // counts as none. A skill name with a slash or a missing definition spoils the whole input.
  for (const Case& c : std::vector<Case>{
           {"agent.claude-code", plan_input(home, "code reviewer", "x"),
            "subagent_native_name_invalid"},
           {"agent.claude-code", plan_input(home, "../evil", "x"), "subagent_native_name_invalid"},
           {"agent.claude-code", plan_input(home, "-x", "x"), "subagent_native_name_invalid"},
           {"agent.claude-code", plan_input(home, "General-Purpose", "x"),
            "subagent_native_name_reserved"},
           {"agent.codex", plan_input(home, "default", "x"), "subagent_native_name_reserved"},
           {"agent.codex", plan_input(home, "reviewer", "  \n"), "subagent_native_prompt_required"},
           {"agent.opencode", plan_input(home, "build", "x"), "subagent_native_name_reserved"},
           {"agent.codex",
            plan_input(home, "reviewer", "x", "{\"name\":\"a/b\",\"path\":\"/h/s\"}"),
            "subagent_invalid_input"},
           {"agent.codex", "{\"home\":\"/h\"}", "subagent_invalid_input"},
       }) {
    // Looked up inside the loop because the rows belong to different agents.
    CORVANE_REQUIRE_GUEST(guest, c.id);
    auto outcome = guest.run("subagent-plan", c.input);
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected) << c.id << " " << c.input;
    EXPECT_EQ(outcome.text, c.error) << c.id << " " << c.input;
  }
}

TEST(SubagentPlan, AcceptsTheRequestTheHostWrites) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  er::NativeSubagentDefinition definition{"id-1", "reviewer", "Reviews", "", {{"a", "/h/a"}}};
  // The other tests write their request by hand; this one takes it from the library's own writer,
  // so a key that the writer and the guest spell differently shows up here.
  auto request = er::subagent_plan_request(definition, "/home/ada");
  ASSERT_TRUE(request.has_value());
  auto plan = plan_for(guest, *request);
  EXPECT_EQ(plan.home_path, "/home/ada");
  EXPECT_EQ(plan.files.at(0).path, "/home/ada/.claude/agents/reviewer.md");
}

}  // namespace subagents_test
}  // namespace corvane::extensions::testing
