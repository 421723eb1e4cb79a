/*
 * Exercises the JSON contracts used to describe and start an agent's command line. Descriptors,
 * compatibility rules, reserved arguments and CLI candidates are decoded from literals, and a
 * single CLI argument is both written and read back. The checks concentrate on what happens to
 * order, repeats and absent values, since the containers differ in what they keep.
 */
#include "corvane/extension_runtime/contracts/agent_invocation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvane/json/record.hpp"

namespace corvane::extension_runtime {

namespace agent_invocation_test {

TEST(AgentInvocationTest, ReadsDescriptorFormsAndFormats) {
  // An output format may be a plain string or a one-key object holding null; both forms give the
  // same enum value. Order and repeats survive, so text appears twice.
  auto d = deserialize_agent_invocation_descriptor(
      R"({"agentId":"codex","displayName":"Codex","available":true,"unavailableReason":null,)"
      R"("supportedOutputFormats":["text",{"json":null},"text"]})");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_FALSE(d->unavailable_reason);
  EXPECT_EQ(d->supported_output_formats,
            (std::vector{base::AgentOutputFormat::text, base::AgentOutputFormat::json,
                         base::AgentOutputFormat::text}));
  auto array = deserialize_agent_invocation_descriptor(R"(["a","A",false,"why",[]])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->unavailable_reason, "why");

  // Format names are matched with exact case, a string does not stand in for a boolean, and the
  // format list has to be present.
  for (
      const char* bad : {
          R"({"agentId":"a","displayName":"A","available":true,"supportedOutputFormats":["xml"]})",
          R"({"agentId":"a","displayName":"A","available":true,"supportedOutputFormats":["JSON"]})",
          R"({"agentId":"a","displayName":"A","available":"yes","supportedOutputFormats":[]})",
          R"({"agentId":"a","displayName":"A","available":true})",
      }) {
    EXPECT_FALSE(deserialize_agent_invocation_descriptor(bad)) << bad;
  }
}

TEST(AgentInvocationTest, CompatibilityReservedArgumentsAndCandidates) {
  auto c = deserialize_agent_invocation_compatibility(
      R"({"probeArguments":["--help"],"requiredProbeFragments":["-p","-p"],"optionalProbeFragments":[]})");
  ASSERT_TRUE(c) << c.error().to_string();
  // Repeated fragments stay in the list, unlike the reserved arguments below, where the second
  // "--z" collapses into a set.
  EXPECT_EQ(c->required_probe_fragments.size(), 2u);
  EXPECT_FALSE(deserialize_agent_invocation_compatibility(R"({"probeArguments":[1]})"));

  auto reserved = deserialize_reserved_arguments(R"(["--z","--a","--z"])");
  ASSERT_TRUE(reserved) << reserved.error().to_string();
  EXPECT_EQ(*reserved, (std::set<std::string>{"--a", "--z"}));
  EXPECT_FALSE(deserialize_reserved_arguments(R"(["--a",null])"));

  auto candidates = deserialize_cli_candidates(R"(["claude","claude-code"])");
  ASSERT_TRUE(candidates);
  // Candidates keep their input order, so the first one listed is at the front.
  EXPECT_EQ(candidates->front(), "claude");
}

TEST(AgentInvocationTest, CliArgumentLeavesAbsentValueOut) {
  std::string out;
  // An absent value leaves the key out, while an empty string is still written. The two are
  // different arguments and must stay distinguishable in the output.
  ASSERT_TRUE(write_json(out, base::AgentCliArgument{"--model", std::nullopt}));
  EXPECT_EQ(out, R"({"flag":"--model"})");
  out.clear();
  ASSERT_TRUE(write_json(out, base::AgentCliArgument{"--model", ""}));
  EXPECT_EQ(out, R"({"flag":"--model","value":""})");
  // On reading, an explicit null also becomes an absent value, and the keys may come in a
  // different order from the written one.
  auto read = json::read_stored_record<base::AgentCliArgument>(R"({"value":null,"flag":"-v"})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->value);
}

}  // namespace agent_invocation_test
}  // namespace corvane::extension_runtime
