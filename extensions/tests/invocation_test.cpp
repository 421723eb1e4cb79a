// Invocation plans and the reading of recorded agent outputs, per built-in agent.
#include <gtest/gtest.h>

#include "corvane/base/utf8.hpp"
#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace invocation_test {

namespace er = corvane::extension_runtime;

// Prompt and executable pass through quote and may hold awkward characters, but fragments is
// spliced in raw: a caller hands over ready JSON strings, quotes included, joined by commas. Left
// empty, it gives an empty optionalFragments array. One argument has a value and one has none, so
// a plan must flatten both shapes.
std::string plan_input(std::string_view prompt, std::string_view fragments = "",
                       std::string_view executable = "/usr/bin/agent") {
  return "{\"arguments\":[{\"flag\":\"--model\",\"value\":\"fast\"},{\"flag\":\"--verbose\"}],"
         "\"executable\":" +
         quote(executable) + ",\"optionalFragments\":[" + std::string(fragments) +
         "],\"prompt\":" + quote(prompt) + ",\"workspace\":\"/tmp/job\"}";
}

struct PlanCase {
  std::string id;
  // Elements of a JSON array with their quotes on, in the form plan_input splices in.
  std::string fragments;
  // The expected command line without the prompt, which the test itself appends for the agent that
  // takes it there.
  std::vector<std::string> arguments;
  // Chooses between two checks: the stdin bytes equal the prompt, or there are no stdin bytes at
  // all.
  bool prompt_on_stdin;
};

class InvocationPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(InvocationPlan, OrdersFixedThenUserArgumentsThenThePrompt) {
  const PlanCase& c = GetParam();
  CORVANE_REQUIRE_GUEST(guest, c.id);
  // Quotes, a line feed and multi-byte characters, so that a slip in escaping on the way in or out
  // shows up in the comparison.
  std::string prompt = "Translate \"this\"\nline — 谢谢";
  auto plan = er::deserialize_agent_process_plan(
      guest.answer("invocation-plan", plan_input(prompt, c.fragments)));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->program, "/usr/bin/agent");
  EXPECT_EQ(plan->current_directory, "/tmp/job");
  std::vector<std::string> expected = c.arguments;
  // This agent takes the prompt as its last argument, after the user's. For the others the list
  // has to match without it, so a prompt sent both on stdin and as an argument fails.
  if (!c.prompt_on_stdin && c.id == "agent.opencode") expected.push_back(prompt);
  EXPECT_EQ(plan->arguments, expected);
  EXPECT_TRUE(plan->environment.empty());
  EXPECT_TRUE(plan->removed_environment.empty());
  EXPECT_TRUE(plan->files.empty());
  if (c.prompt_on_stdin) {
    ASSERT_TRUE(plan->stdin_bytes.has_value());
    EXPECT_EQ(std::string(plan->stdin_bytes->begin(), plan->stdin_bytes->end()), prompt);
  } else {
    EXPECT_FALSE(plan->stdin_bytes.has_value());
  }
}

TEST_P(InvocationPlan, RefusesRelativePathsAndUndecodableInput) {
  CORVANE_REQUIRE_GUEST(guest, GetParam().id);
  // The inputs are a relative executable, an object that lacks the other keys, an array in place
  // of an object, and a relative workspace. The literals are wrapped in std::string because a
  // braced list in a range-for needs elements of one type.
  for (const std::string& input :
       {plan_input("p", "", "agent"), std::string("{\"executable\":\"/a\"}"), std::string("[]"),
        std::string("{\"arguments\":[],\"executable\":\"/a\",\"optionalFragments\":[],"
                    "\"prompt\":\"p\",\"workspace\":\"job\"}")}) {
    // run keeps the outcome's kind beside its text, which a refusal check needs; elsewhere answer
    // feeds its text straight to a decoder.
    auto outcome = guest.run("invocation-plan", input);
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected) << input;
    EXPECT_EQ(outcome.text, "invalid_arguments") << input;
  }
}

TEST_P(InvocationPlan, HasNoSafetyProbeAndTrustsEveryProbeOutput) {
  CORVANE_REQUIRE_GUEST(guest, GetParam().id);
  auto probe = er::deserialize_safety_probe_answer(guest.answer(
      "safety-probe",
      "{\"executable\":\"/usr/bin/agent\",\"optionalFragments\":[],\"workspace\":\"/tmp\"}"));
  // Two layers are checked: the outer value says that the answer decoded, the inner one that it
  // names a probe. Here the first must be present and the second absent.
  ASSERT_TRUE(probe.has_value());
  EXPECT_FALSE(probe->has_value());
  auto bad = guest.run("safety-probe", "not json");
  EXPECT_EQ(bad.kind, engine::OutcomeKind::rejected);
  EXPECT_EQ(bad.text, "invalid_arguments");
  auto verdict =
      er::deserialize_safety_probe_verdict(guest.answer("verify-safety-probe", "{\"stdout\":[]}"));
  ASSERT_TRUE(verdict.has_value());
  // The outer value only says that the verdict decoded; the verdict itself is the bool inside,
  // true even for an empty stdout.
  EXPECT_TRUE(*verdict);
}

// The arguments of plan_input in flattened form: a flag with a value becomes two entries, a bare
// flag one. Change the two together, or the expected command lines no longer fit the request.
const std::vector<std::string> k_user = {"--model", "fast", "--verbose"};

// Joins the fixed arguments, the user's and then any trailing ones. For example {"run"} with {"-"}
// gives run, --model, fast, --verbose, -. The first vector is taken by value, so it can be
// extended in place and returned.
std::vector<std::string> with_user(std::vector<std::string> fixed,
                                   std::vector<std::string> after = {}) {
  fixed.insert(fixed.end(), k_user.begin(), k_user.end());
  fixed.insert(fixed.end(), after.begin(), after.end());
  return fixed;
}

// Each of the four cases runs through the three InvocationPlan tests, which makes twelve tests.
// The refusal and probe tests use just the id of a case.
INSTANTIATE_TEST_SUITE_P(
    BuiltInAgents, InvocationPlan,
    ::testing::Values(
        PlanCase{"agent.claude-code", "",
                 with_user({"-p", "--output-format", "json", "--no-session-persistence"}), true},
        PlanCase{"agent.codex", "",
                 with_user({"exec", "--ephemeral", "--skip-git-repo-check", "--json"}, {"-"}),
                 true},
        PlanCase{"agent.opencode", "\"--standalone\"",
                 with_user({"run", "--standalone", "--format", "json"}), false},
        PlanCase{"agent.openclaw", "",
                 with_user({"agent", "exec", "--message-file", "-", "--cwd", "/tmp/job", "--json"}),
                 true}),
    [](const auto& info) {
      // Drops the six characters of "agent.", so "agent.claude-code" becomes "claude-code".
      std::string name = info.param.id.substr(6);
      // GoogleTest takes only letters, digits and underscores in the name of a parameterised test,
      // so the hyphen has to go: "claude-code" ends as "claudecode".
      std::erase(name, '-');
      return name;
    });

// The prompt as standard-input bytes is written two bytes per look-up: every byte a text can
// hold (every ASCII one, every lead and continuation byte of UTF-8), on either side of a pair,
// comes back as it was.
TEST(InvocationPlanBytes, EveryByteOfAPromptOnStandardInputComesBackAsItWas) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  std::string text;
  // One-byte and two-byte characters: all of ASCII but NUL, the lead bytes C2 to DF and the
  // continuation bytes 80 to BF.
  for (char32_t c = 1; c < 0x800; ++c) base::append_utf8(text, c);
  // Sixteen steps from 0x800 to 0xF800 give each three-byte lead, E0 to EF, once. The step at
  // 0xD800 lands on a surrogate, which UTF-8 may not encode, so 0xD7FF stands in; it has the same
  // lead byte, ED.
  for (char32_t c = 0x800; c < 0x10000; c += 0x1000)
    base::append_utf8(text, c == 0xD800 ? 0xD7FF : c);
  // One character for each four-byte lead, F0 to F4, and the highest code point there is.
  for (char32_t c : {0x10000, 0x40000, 0x80000, 0xC0000, 0x100000, 0x10FFFF})
    base::append_utf8(text, c);
  // The second copy one byte later, so that each byte stands first and second in a pair.
  const std::string prompt = text + "x" + text;
  auto plan =
      er::deserialize_agent_process_plan(guest.answer("invocation-plan", plan_input(prompt)));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(plan->stdin_bytes.has_value());
  EXPECT_EQ(std::string(plan->stdin_bytes->begin(), plan->stdin_bytes->end()), prompt);
}

TEST(InvocationPlanOpenCode, LeavesStandaloneOutUnlessTheProbeFoundIt) {
  CORVANE_REQUIRE_GUEST(guest, "agent.opencode");
  // No fragments are passed, so nothing may stand between run and --format, where the
  // parameterised case expects the fragment.
  auto plan = er::deserialize_agent_process_plan(guest.answer("invocation-plan", plan_input("p")));
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->arguments, (std::vector<std::string>{"run", "--format", "json", "--model", "fast",
                                                       "--verbose", "p"}));
}

struct OutputCase {
  std::string id;
  // Becomes the test's name, so it must be unique within the suite and hold no spaces or hyphens.
  std::string name;
  std::string stdout_text;
  std::string expected;  // the text, or the failure code when `fails`
  bool fails = false;
  // The value sent as "success" in the request. It is separate from `fails`: a successful run can
  // still have output that is refused.
  bool success = true;
};

class ParseResult : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ParseResult, ReadsRecordedOutputs) {
  const OutputCase& c = GetParam();
  CORVANE_REQUIRE_GUEST(guest, c.id);
  auto outcome = guest.run("parse-result", parse_input(c.stdout_text, c.success, "req-7"));
  // A refused outcome carries a bare code instead of a result document, so the test ends before
  // anything is decoded.
  if (c.fails) {
    EXPECT_EQ(outcome.kind, engine::OutcomeKind::rejected) << outcome.text;
    EXPECT_EQ(outcome.text, c.expected);
    return;
  }
  ASSERT_EQ(outcome.kind, engine::OutcomeKind::succeeded) << outcome.text;
  auto result = er::deserialize_agent_invocation_result(outcome.text);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->request_id, "req-7");
  // parse_input sends "any" as the agent id here, so a matching id shows that the guest filled in
  // its own instead of echoing the request.
  EXPECT_EQ(result->agent_id, c.id.substr(6));
  EXPECT_EQ(result->text, c.expected);
  EXPECT_FALSE(result->diagnostic_code.has_value());
}

std::vector<OutputCase> output_cases() {
  // One event per line. The reasoning item and the earlier message must be passed over, and the
  // last message loses its outer white space: "  Bonjour\n" becomes "Bonjour". That line feed is a
  // JSON escape within the string, so it does not split the event.
  const std::string codex_ok =
      "{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n"
      "{\"type\":\"item.completed\",\"item\":{\"id\":\"i0\",\"type\":\"reasoning\",\"text\":\"r\"}}"
      "\n"
      "{\"type\":\"item.completed\",\"item\":{\"id\":\"i1\",\"type\":\"agent_message\","
      "\"text\":\"first\"}}\n"
      "{\"type\":\"item.completed\",\"item\":{\"id\":\"i2\",\"type\":\"agent_message\","
      "\"text\":\"  Bonjour\\n\"}}\n"
      "{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"output_tokens\":2}}\n";
  const std::string opencode_ok =
      "{\"type\":\"step_start\",\"timestamp\":1,\"part\":{\"type\":\"step-start\"}}\n"
      "{\"type\":\"text\",\"timestamp\":2,\"part\":{\"type\":\"text\",\"text\":\"Hallo Welt\"}}\n"
      "{\"type\":\"step_finish\",\"timestamp\":3,\"part\":{\"type\":\"step-finish\"}}\n";
  // agent_failed stands for a failure that the agent or its run reports, even beside a usable
  // text, as in ClaudeFailedRun; invalid_output stands for output with no usable text, such as a
  // number, blanks or no JSON. OpenClawNotOk shows that "ok":true does not outweigh an error
  // status. The byte 0xFF in ClaudeNotUtf8 can reach the guest because parse_input sends stdout as
  // numbers, not as a JSON string.
  return {
      {"agent.claude-code", "ClaudeResult",
       "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"duration_ms\":10,"
       "\"result\":\"\\n  你好 \\\"x\\\"  \\n\",\"session_id\":\"s\"}\n",
       "你好 \"x\""},
      {"agent.claude-code", "ClaudeError",
       "{\"type\":\"result\",\"is_error\":true,\"result\":\"quota\"}", "agent_failed", true},
      {"agent.claude-code", "ClaudeNoResult", "{\"is_error\":false,\"result\":7}", "invalid_output",
       true},
      {"agent.claude-code", "ClaudeNotJson", "Error: not logged in\n", "invalid_output", true},
      {"agent.claude-code", "ClaudeBlankText", "{\"is_error\":false,\"result\":\"  \\n \"}",
       "invalid_output", true},
      {"agent.claude-code", "ClaudeFailedRun", "{\"is_error\":false,\"result\":\"x\"}",
       "agent_failed", true, false},
      {"agent.claude-code", "ClaudeNotUtf8", "{\"is_error\":false,\"result\":\"\xff\"}",
       "invalid_output", true},
      {"agent.codex", "CodexLastAgentMessage", codex_ok, "Bonjour"},
      {"agent.codex", "CodexNoMessage",
       "{\"type\":\"turn.completed\"}\n{\"type\":\"item.started\",\"item\":{\"type\":"
       "\"agent_message\",\"text\":\"x\"}}\nplain text\n",
       "invalid_output", true},
      {"agent.opencode", "OpenCodeTextPart", opencode_ok, "Hallo Welt"},
      {"agent.opencode", "OpenCodeOwnTypeText",
       "{\"type\":\"text\",\"part\":{\"text\":\"ciao\"}}\n{\"type\":\"other\"}\n", "ciao"},
      {"agent.opencode", "OpenCodeNothing", "{\"type\":\"step_finish\"}\n", "invalid_output", true},
      {"agent.openclaw", "OpenClawFinal",
       "{\"ok\":true,\"status\":\"ok\",\"final\":\"Done.\",\"runId\":\"r\"}", "Done."},
      {"agent.openclaw", "OpenClawNotOk", "{\"ok\":true,\"status\":\"error\",\"final\":\"x\"}",
       "agent_failed", true},
      {"agent.openclaw", "OpenClawNoFinal", "{\"ok\":true,\"status\":\"ok\"}", "invalid_output",
       true},
  };
}

INSTANTIATE_TEST_SUITE_P(BuiltInAgents, ParseResult, ::testing::ValuesIn(output_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace invocation_test
}  // namespace corvane::extensions::testing
