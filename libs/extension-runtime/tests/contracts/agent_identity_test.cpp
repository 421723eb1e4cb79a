/*
 * Pins down how agent identities and skill entry plans are decoded from JSON. Identities are read
 * from an object with camelCase keys or from a five-element array, and entry plans from an object
 * with snake_case keys. Failures are checked through the error's rendered text or its bare
 * message. Each test stands alone and works purely on string literals.
 */
#include "corvane/extension_runtime/contracts/agent_identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::extension_runtime {
namespace agent_identity_test {

TEST(AgentIdentityTest, ReadsObjectAndArrayForms) {
  // 65535 is the largest order a u16 can hold. The unknown key "extra" is skipped together with
  // its whole nested value.
  auto identity = deserialize_identity(
      R"({"agentId":"claude-code","displayName":"Claude Code","order":65535,"cli":"claude",)"
      R"("skillsRoot":".claude/skills","extra":[[[{}]]]})");
  ASSERT_TRUE(identity) << identity.error().to_string();
  EXPECT_EQ(identity->order, 65535);
  EXPECT_EQ(identity->skills_root, ".claude/skills");
  // The array form has no keys, so position decides the field: agentId, displayName, order, cli,
  // skillsRoot.
  auto array = deserialize_identity(R"(["codex","Codex",2,"codex",".codex/skills"])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->cli, "codex");
}

TEST(AgentIdentityTest, FailuresNameTheProblemWithPosition) {
  // An order of 65536 or -1 is an integer outside the u16 range and gives "invalid value", while
  // 1.0 and "5" are the wrong kind and give "invalid type". With displayName, order and skillsRoot
  // all absent, the report names displayName, the first of them in array order. Text after a
  // complete object is refused as well.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("x")", "invalid type: string \"x\", expected struct Identity"},
      {R"({"agentId":"a","displayName":"b","order":65536,"cli":"c","skillsRoot":"d"})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"agentId":"a","displayName":"b","order":-1,"cli":"c","skillsRoot":"d"})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"agentId":"a","displayName":"b","order":1.0,"cli":"c","skillsRoot":"d"})",
       "invalid type: floating point `1.0`, expected u16"},
      {R"({"agentId":"a","displayName":"b","order":"5","cli":"c","skillsRoot":"d"})",
       "invalid type: string \"5\", expected u16"},
      {R"({"agentId":"a","agentId":"a"})", "duplicate field `agentId`"},
      {R"({"agentId":null})", "invalid type: null, expected a string"},
      {R"({"agentId":"a","cli":"c"})", "missing field `displayName`"},
      {R"(["a","b",1])", "invalid length 3, expected struct Identity with 5 elements"},
      {R"({"agentId":"a","displayName":"b","order":1,"cli":"c","skillsRoot":"d"} x)",
       "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    auto result = deserialize_identity(text);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().to_string().starts_with(message)) << result.error().to_string();
  }
}

TEST(AgentIdentityTest, ReadsSkillTargetPlans) {
  auto plan = deserialize_agent_entry_plan(
      R"({"agent_id":"codex","home_path":"/home/u","root_path":"/home/u/.codex/skills",)"
      R"("entry_path":"/home/u/.codex/skills/a","target_path":"/s/a","create_root":true})");
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_FALSE(deserialize_agent_entry_plan(R"({"agent_id":"codex"})"));
  // The misspelt literal begins like true, so the failure is about the identifier and not about a
  // wrong type.
  auto misspelt = deserialize_agent_entry_plan(
      R"({"agent_id":"codex","home_path":"/h","root_path":"/r","entry_path":"/e",)"
      R"("target_path":"/t","create_root":ture})");
  ASSERT_FALSE(misspelt);
  EXPECT_TRUE(misspelt.error().message.starts_with("expected ident")) << misspelt.error().message;
}

}  // namespace agent_identity_test
}  // namespace corvane::extension_runtime
