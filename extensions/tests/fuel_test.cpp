// The largest answers on inputs of the maximum size stay inside the run's fuel budget.
#include <gtest/gtest.h>

#include "corvane/extension_runtime/contracts/agent_process_plan.hpp"
#include "guest_support.hpp"
#include "test_json.hpp"

namespace corvane::extensions::testing {
namespace fuel_test {

namespace er = corvane::extension_runtime;

constexpr std::size_t k_max_input = engine::k_max_input_bytes;

// The agent's recorded output wrapped around `text`.
std::string recorded_output(const std::string& id, const std::string& text) {
  if (id == "agent.claude-code")
    return "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":" +
           quote(text) + ",\"session_id\":\"s\"}\n";
  // The message stands between two other events, so the reader has to pass over a line before it
  // and cope with one after it.
  if (id == "agent.codex")
    return "{\"type\":\"thread.started\",\"thread_id\":\"t\"}\n"
           "{\"type\":\"item.completed\",\"item\":{\"id\":\"item_0\",\"type\":\"agent_message\","
           "\"text\":" +
           quote(text) + "}}\n{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1}}\n";
  if (id == "agent.opencode")
    return "{\"type\":\"step_start\",\"part\":{\"type\":\"step-start\"}}\n"
           "{\"type\":\"text\",\"part\":{\"type\":\"text\",\"text\":" +
           quote(text) + "}}\n{\"type\":\"step_finish\",\"part\":{\"type\":\"step-finish\"}}\n";
  // Any id not matched above ends up here, with a single object and no closing line break.
  return "{\"ok\":true,\"status\":\"ok\",\"final\":" + quote(text) + "}";
}

// The parse-result input of the largest output that still fits the input limit.
std::string largest_parse_input(const std::string& id) {
  // A search, because the wrapped size depends on how much of the text needs escaping and not on
  // its length alone. `low` is the largest length known to fit, with zero taken as fitting, and
  // `high` the largest still possible; this relies on the size not shrinking as the text grows.
  std::size_t low = 0;
  std::size_t high = k_max_input;
  while (low < high) {
    // Rounds up so that each turn makes progress: with 4 and 5 left it tries 5. Rounding down
    // would try 4 again and, when that fits, loop forever.
    std::size_t mid = (low + high + 1) / 2;
    if (parse_input(recorded_output(id, prose(mid))).size() <= k_max_input) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return parse_input(recorded_output(id, prose(low)));
}

// The parameter is the component's id, which also selects the shape of the recorded output.
class Fuel : public ::testing::TestWithParam<std::string> {};

TEST_P(Fuel, ParsingTheLargestOutputStaysInsideTheBudget) {
  CORVANE_REQUIRE_GUEST(guest, GetParam());
  std::string input = largest_parse_input(GetParam());
  ASSERT_LE(input.size(), k_max_input);
  // The same input is run twice, here for its cost and below for its answer. The cost alone would
  // prove little, since a component that gave up early would use hardly any fuel.
  std::uint64_t fuel = guest.fuel_used("parse-result", input);
  RecordProperty("fuel", std::to_string(fuel));
  std::printf("%s parse-result on %zu bytes: %llu fuel\n", GetParam().c_str(), input.size(),
              static_cast<unsigned long long>(fuel));
  EXPECT_LT(fuel, engine::k_run_fuel);
  auto result = er::deserialize_agent_invocation_result(guest.answer("parse-result", input));
  ASSERT_TRUE(result.has_value()) << result.error();
  // The floor on the text's length shows that a really large answer was read.
  EXPECT_GT(result->text.size(), 200'000u);
}

TEST_P(Fuel, PlanningTheLargestPromptStaysInsideTheBudget) {
  CORVANE_REQUIRE_GUEST(guest, GetParam());
  std::string head =
      "{\"arguments\":[{\"flag\":\"--model\",\"value\":\"m\"}],\"executable\":\"/usr/bin/agent\","
      "\"optionalFragments\":[\"--standalone\"],\"prompt\":";
  std::string tail = ",\"workspace\":\"/tmp/job\"}";
  std::string prompt = prose(900'000);
  std::string input = head + quote(prompt) + tail;
  while (input.size() > k_max_input) {
    // Cuts the excess and 8 bytes more. A prompt byte takes at least one byte in its quoted form,
    // so an input 1,000 bytes over loses at least 1,008 and fits after one cut. The input has to
    // be rebuilt each time, as it holds a copy of the prompt.
    prompt.resize(prompt.size() - (input.size() - k_max_input) - 8);
    input = head + quote(prompt) + tail;
  }
  std::uint64_t fuel = guest.fuel_used("invocation-plan", input);
  std::printf("%s invocation-plan on %zu bytes: %llu fuel\n", GetParam().c_str(), input.size(),
              static_cast<unsigned long long>(fuel));
  EXPECT_LT(fuel, engine::k_run_fuel);
  auto plan = er::deserialize_agent_process_plan(guest.answer("invocation-plan", input));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // An agent gets its prompt either through standard input or as the last argument, and both count
  // here. The comparison that follows demands the whole prompt, unchanged.
  std::string stdin_text = plan->stdin_bytes
                               ? std::string(plan->stdin_bytes->begin(), plan->stdin_bytes->end())
                               : plan->arguments.back();
  EXPECT_EQ(stdin_text, prompt);
}

TEST_P(Fuel, PlanningASubagentWithTheLargestPromptStaysInsideTheBudget) {
  CORVANE_REQUIRE_GUEST(guest, GetParam());
  TempHome home;
  // Every agent's run gets this file and a host opened on the whole home, so the setup is the same
  // for all four.
  write_file(home.path() / ".openclaw/openclaw.json", "{\"agents\":{}}");
  TestHost host{{home.path()}};
  std::string prompt = prose(1'000'000);
  std::string input =
      "{\"definition\":{\"description\":\"Reviews changes\",\"id\":\"id-1\","
      "\"name\":\"reviewer\",\"rolePrompt\":" +
      quote(prompt) + ",\"skills\":[]},\"home\":" + quote(home.text()) + "}";
  while (input.size() > k_max_input) {
    // The cut follows the same arithmetic as for the invocation plan. The home's path is part of
    // the input, so the room left for the prompt varies with the temporary folder's name.
    prompt.resize(prompt.size() - (input.size() - k_max_input) - 8);
    input =
        "{\"definition\":{\"description\":\"Reviews changes\",\"id\":\"id-1\","
        "\"name\":\"reviewer\",\"rolePrompt\":" +
        quote(prompt) + ",\"skills\":[]},\"home\":" + quote(home.text()) + "}";
  }
  std::uint64_t fuel = guest.fuel_used("subagent-plan", input, host);
  std::printf("%s subagent-plan on %zu bytes: %llu fuel\n", GetParam().c_str(), input.size(),
              static_cast<unsigned long long>(fuel));
  // Only the cost is judged in this test; the plan itself is not read.
  EXPECT_LT(fuel, engine::k_run_fuel);
}

// A history as Claude Code writes it, of at least `bytes`: a line per prompt, the prompt's text
// of 200 to 500 bytes, and runs of `run` lines in one project before the next (1: every line in
// another project than the one before, 50 projects in turn).
std::string claude_history(std::size_t bytes, int run) {
  std::string history;
  // The size is checked before a line is added, so the text ends with a whole line and may exceed
  // `bytes` by part of one.
  for (int i = 0; history.size() < bytes; ++i) {
    history += "{\"display\":" + quote(prose(200 + i % 300)) +
               ",\"pastedContents\":{},\"timestamp\":1759000000" + std::to_string(i) +
               ",\"project\":\"/home/ada/src/project-" + std::to_string((i / run) % 50) + "\"}\n";
  }
  return history;
}

TEST(HistoryFuel, ALongClaudeHistoryStaysInsideTheBudget) {
  CORVANE_REQUIRE_GUEST(guest, "agent.claude-code");
  // Prompts in one project after another, and in a new project every line.
  for (const auto& [bytes, run] : {std::pair<std::size_t, int>{9'000'000, 12}, {5'000'000, 1}}) {
    // A new home for each round, so the second history never meets the first. The host is opened
    // on the ".claude" folder alone, which is enough for this query.
    TempHome home;
    const std::string history = claude_history(bytes, run);
    write_file(home.path() / ".claude/history.jsonl", history);
    TestHost host{{home.path() / ".claude"}};
    std::uint64_t fuel =
        guest.fuel_used("locate-history", "{\"home\":" + quote(home.text()) + "}", host);
    std::printf("locate-history on a %zu-byte history, runs of %d: %llu fuel\n", history.size(),
                run, static_cast<unsigned long long>(fuel));
    // The run length is printed on a failure because both rounds share this line.
    EXPECT_LT(fuel, engine::k_run_fuel) << run;
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltInAgents, Fuel,
                         ::testing::Values("agent.claude-code", "agent.codex", "agent.opencode",
                                           "agent.openclaw"),
                         [](const auto& info) {
                           // Drops the six characters of "agent." and then the hyphen:
                           // "agent.claude-code" becomes "claudecode". An id without that prefix
                           // would lose part of its own name.
                           std::string name = info.param.substr(6);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace fuel_test
}  // namespace corvane::extensions::testing
