/*
 * Pins the number and text code of the agent failure kinds, and the text names of the two output
 * formats checked here. The table lists kinds in numeric order, so a row's index doubles as its
 * expected value.
 */
#include "corvane/base/agent_invocation.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::base {
namespace agent_invocation_test {

TEST(AgentInvocation, EachFailureKindHasItsCodeAndAnUnknownOneIsAFailedAgent) {
  using Kind = AgentInvocationErrorKind;
  const std::vector<std::pair<Kind, std::string_view>> cases = {
      {Kind::agent_unavailable, "agent_unavailable"},
      {Kind::invalid_arguments, "invalid_arguments"},
      {Kind::start_failed, "start_failed"},
      {Kind::timed_out, "timed_out"},
      {Kind::cancelled, "cancelled"},
      {Kind::output_too_large, "output_too_large"},
      {Kind::invalid_output, "invalid_output"},
      {Kind::agent_failed, "agent_failed"},
  };
  // The kinds are numbered 0 to 7 in this order.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Inserting or reordering a kind shifts the numbers and fails here, even when the codes still
    // match.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
    EXPECT_EQ(agent_invocation_error_code(cases[i].first), cases[i].second);
  }
  // 8 is one past the last listed kind and must fall back to the general code.
  EXPECT_EQ(agent_invocation_error_code(static_cast<Kind>(8)), "agent_failed");
  EXPECT_EQ(agent_output_format_text(AgentOutputFormat::text), "text");
  EXPECT_EQ(agent_output_format_text(AgentOutputFormat::json), "json");
}

}  // namespace agent_invocation_test
}  // namespace corvane::base
