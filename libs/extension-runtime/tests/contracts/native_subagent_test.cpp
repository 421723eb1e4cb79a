/*
 * Pins the JSON contract for native subagents in both directions. Capability and plan texts go
 * through deserializers that return a value or an error, and a definition plus a home directory
 * goes the other way into a request text. The tests share no state.
 */
#include "corvane/extension_runtime/contracts/native_subagent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::extension_runtime {
namespace native_subagent_test {

TEST(NativeSubagentTest, ReadsCapabilities) {
  auto unsupported =
      deserialize_subagent_capability(R"({"supported":false,"mechanism":"","reload":""})");
  ASSERT_TRUE(unsupported) << unsupported.error().to_string();
  EXPECT_EQ(*unsupported, SubagentCapability::unsupported());
  // Two hundred nested arrays sit under the unknown member "extra", so skipping it must not hit a
  // nesting limit at that depth.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto claude = deserialize_subagent_capability(
      R"({"supported":true,"mechanism":"claude_subagent","reload":"native_reload_or_restart",)"
      R"("emptyPromptMinimumVersion":"2.1.281","extra":)" +
      deep + "}");
  ASSERT_TRUE(claude) << claude.error().to_string();
  EXPECT_EQ(claude->empty_prompt_minimum_version, "2.1.281");
  // The array form is positional, and its last slot may hold null but may not be left out, as the
  // three-element case below shows.
  auto array = deserialize_subagent_capability(R"([true,"m","r",null])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->empty_prompt_minimum_version);
  for (
      const char* bad : {
          R"([true,"m","r"])",
          R"([true,"m","r",null,1])",
          R"({"supported":"true","mechanism":"","reload":""})",
          R"({"supported":1,"mechanism":"","reload":""})",
          R"({"supported":false,"mechanism":"","reload":"","emptyPromptMinimumVersion":null,"emptyPromptMinimumVersion":null})",
      }) {
    EXPECT_FALSE(deserialize_subagent_capability(bad)) << bad;
  }
}

TEST(NativeSubagentTest, ReadsPlansWithBothFileForms) {
  // The first file puts text before its kind tag, so a reader cannot count on the tag coming
  // first; the second file is positional at both levels.
  auto plan = deserialize_native_subagent_plan(
      R"({"agentId":"openclaw","homePath":"C:/Users/u","diagnostics":[],"files":[)"
      R"({"path":"a.md","content":{"text":"hi","kind":"text"}},)"
      R"(["b.json",["json_entry",["agents","entries"],{"z":1,"a":null}]]]})"
      "\n");
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->home_path, "C:/Users/u");
  ASSERT_EQ(plan->files.size(), 2u);
  EXPECT_FALSE(deserialize_native_subagent_plan(R"({"agentId":"a","homePath":"/h","files":[]})"));
  // Names are case-sensitive: AgentId is passed over as unknown, so the failure is a missing
  // agentId.
  auto misspelt = deserialize_native_subagent_plan(
      R"({"AgentId":"a","homePath":"/h","files":[],"diagnostics":[]})");
  ASSERT_FALSE(misspelt);
  EXPECT_EQ(misspelt.error().message, "missing field `agentId`");
  EXPECT_FALSE(deserialize_native_subagent_plan(
      R"({"agentId":"a","homePath":"/h","files":[],"diagnostics":[]} {})"));
}

TEST(NativeSubagentTest, WritesThePlanRequest) {
  NativeSubagentDefinition definition{"s1", "Reviewer", "Reviews", "", {{"lint", "/store/lint"}}};
  auto request = subagent_plan_request(definition, "/home/u");
  ASSERT_TRUE(request) << request.error();
  // Keys come out in alphabetical order, not initialiser order, and the empty role prompt is still
  // written.
  EXPECT_EQ(*request,
            R"({"definition":{"description":"Reviews","id":"s1","name":"Reviewer","rolePrompt":"",)"
            R"("skills":[{"name":"lint","path":"/store/lint"}]},"home":"/home/u"})");
  // The byte 0xff cannot occur in UTF-8, so the request fails instead of carrying an altered path.
  definition.skills[0].path = std::filesystem::path(std::string("/bad\xff"));
  EXPECT_EQ(subagent_plan_request(definition, "/home/u").error(),
            "path contains invalid UTF-8 characters");
}

}  // namespace native_subagent_test
}  // namespace corvane::extension_runtime
