/*
 * Checks how answers about launching an agent process are decoded: the process plan, the optional
 * safety probe and its verdict, and the final invocation result. Most plan texts come from one
 * builder that varies the files list and adds optional keys, so a case differs from a valid plan
 * in one place. The tests separate absent from empty values and strict refusals from tolerated
 * whitespace.
 */
#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::extension_runtime {
namespace agent_process_plan_test {

// `files` is raw JSON for the last key. `extra` is spliced in just before that key, so it must end
// with a comma when it isn't empty; the default gives a plan without stdin.
std::string plan_with(const std::string& files, const std::string& extra = "") {
  return R"({"program":"/usr/bin/claude","currentDirectory":"","arguments":["-p","x"],)"
         R"("environment":[["A","1"]],"removedEnvironment":[],)" +
         extra + R"("files":)" + files + "}";
}

TEST(AgentProcessPlanTest, ReadsBothRecordFormsAndOptionalStdin) {
  auto plan = deserialize_agent_process_plan(
      plan_with(R"([{"relativePath":"a.txt","contents":[0,255]},["b",[]]])", R"("stdin":null,)"));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->program, "/usr/bin/claude");
  EXPECT_EQ(plan->current_directory, "");
  EXPECT_EQ(plan->environment, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
  EXPECT_FALSE(plan->stdin_bytes);
  ASSERT_EQ(plan->files.size(), 2u);
  EXPECT_EQ(plan->files[0].contents, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(plan->files[1].relative_path, "b");

  auto with_stdin = deserialize_agent_process_plan(plan_with("[]", R"("stdin":[],)"));
  ASSERT_TRUE(with_stdin);
  // An empty stdin array gives a present but empty byte vector, whereas null gives no value at
  // all.
  EXPECT_EQ(with_stdin->stdin_bytes, std::vector<std::uint8_t>{});

  // Seven positions are needed here, with null in the sixth for stdin; the same array without its
  // last element is refused in the next test.
  auto array = deserialize_agent_process_plan(R"(["p","d",[],[],[],null,[]])");
  ASSERT_TRUE(array) << array.error().to_string();
}

TEST(AgentProcessPlanTest, RefusesMalformedAnswers) {
  // The environment cases overwrite the 11 characters of [["A","1"]] with a one- or three-element
  // entry, since an entry has to be an exact pair. The offset comes from a second, identical
  // plan_with("[]") text. Byte values 256, -1 and 1.0 and a base64 string are refused as contents,
  // and so is a second stdin key even when the first was null.
  const std::string cases[] = {
      plan_with(R"([{"relativePath":"a","contents":[256]}])"),
      plan_with(R"([{"relativePath":"a","contents":[-1]}])"),
      plan_with(R"([{"relativePath":"a","contents":[1.0]}])"),
      plan_with(R"([{"relativePath":"a","contents":"aGk="}])"),
      plan_with("[]").replace(plan_with("[]").find(R"([["A","1"]])"), 11, R"([["A"]])"),
      plan_with("[]").replace(plan_with("[]").find(R"([["A","1"]])"), 11, R"([["A","1","2"]])"),
      plan_with("[]", R"("stdin":null,"stdin":[1],)"),
      plan_with("[]") + " x",
      R"(["p","d",[],[],[],null])",
      R"({"program":"p"})",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(deserialize_agent_process_plan(text)) << text;
  }
  EXPECT_EQ(deserialize_agent_process_plan(R"({"program":"p"})").error().message,
            "missing field `currentDirectory`");
}

TEST(AgentProcessPlanTest, SafetyProbeAnswersAndVerdicts) {
  auto none = deserialize_safety_probe_answer("\n null \r\n");
  // Success and content are separate layers: null decodes successfully and yields an empty
  // optional, so both are checked.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(deserialize_safety_probe_answer("null x"));
  auto plan = deserialize_safety_probe_answer(plan_with("[]"));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_TRUE(plan->has_value());
  EXPECT_EQ(deserialize_safety_probe_verdict(" true\n").value(), true);
  EXPECT_EQ(deserialize_safety_probe_verdict("false").value(), false);
  EXPECT_FALSE(deserialize_safety_probe_verdict("\"true\""));
  EXPECT_FALSE(deserialize_safety_probe_verdict("1"));

  auto result = deserialize_agent_invocation_result(
      R"({"requestId":"r","agentId":"codex","text":"done","diagnosticCode":null})");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(result->diagnostic_code);
  EXPECT_FALSE(deserialize_agent_invocation_result(R"(["r","codex","done"])"));
}

}  // namespace agent_process_plan_test
}  // namespace corvane::extension_runtime
