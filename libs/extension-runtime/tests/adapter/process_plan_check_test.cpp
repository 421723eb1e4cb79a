#include "corvane/extension_runtime/adapter/process_plan_check.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::extension_runtime::adapter {

using base::AgentProcessFile;
using base::AgentProcessPlan;
namespace {

AgentProcessPlan base_plan() {
  AgentProcessPlan plan;
  plan.program = "/usr/bin/agent";
  plan.current_directory = "/tmp/work";
  plan.arguments = {"--print", "hello"};
  plan.environment = {{"AGENT_MODE", "1"}};
  plan.removed_environment = {"NO_COLOR"};
  plan.files = {AgentProcessFile{"prompt/input.txt", {'x'}}};
  return plan;
}

TEST(ProcessPlanCheck, AcceptsOnlyTheChosenProgramAndFolderWithinLimits) {
  struct Case {
    const char* name;
    std::function<void(AgentProcessPlan&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"as planned", [](AgentProcessPlan&) {}, true},
      {"doubled separator", [](AgentProcessPlan& p) { p.program = "/usr//bin/agent"; }, true},
      {"other program", [](AgentProcessPlan& p) { p.program = "/usr/bin/other"; }, false},
      {"letter case", [](AgentProcessPlan& p) { p.program = "/usr/bin/Agent"; }, false},
      {"other folder", [](AgentProcessPlan& p) { p.current_directory = "/tmp"; }, false},
      {"128 arguments", [](AgentProcessPlan& p) { p.arguments.assign(128, "a"); }, true},
      {"129 arguments", [](AgentProcessPlan& p) { p.arguments.assign(129, "a"); }, false},
      {"argument at limit", [](AgentProcessPlan& p) { p.arguments = {std::string(8192, 'a')}; },
       true},
      {"argument over limit", [](AgentProcessPlan& p) { p.arguments = {std::string(8193, 'a')}; },
       false},
      {"argument with NUL", [](AgentProcessPlan& p) { p.arguments = {std::string("a\0b", 3)}; },
       false},
      {"variable with dash",
       [](AgentProcessPlan& p) {
         p.environment = {{"A-B", "1"}};
       },
       false},
      {"variable with dot",
       [](AgentProcessPlan& p) {
         p.environment = {{"A.B", "1"}};
       },
       false},
      {"empty variable",
       [](AgentProcessPlan& p) {
         p.environment = {{"", "1"}};
       },
       false},
      {"value at limit",
       [](AgentProcessPlan& p) {
         p.environment = {{"A", std::string(16384, 'v')}};
       },
       true},
      {"value over limit",
       [](AgentProcessPlan& p) {
         p.environment = {{"A", std::string(16385, 'v')}};
       },
       false},
      {"65 variables",
       [](AgentProcessPlan& p) {
         p.environment.assign(65, {"A", "1"});
       },
       false},
      {"removed name with space", [](AgentProcessPlan& p) { p.removed_environment = {"A B"}; },
       false},
      {"65 removed names", [](AgentProcessPlan& p) { p.removed_environment.assign(65, "A"); },
       false},
      {"file through ..", [](AgentProcessPlan& p) { p.files[0].relative_path = "a/../../etc/x"; },
       false},
      {"file from root", [](AgentProcessPlan& p) { p.files[0].relative_path = "/etc/x"; }, false},
      {"file with backslash", [](AgentProcessPlan& p) { p.files[0].relative_path = "a\\b"; },
       false},
      {"file at limit", [](AgentProcessPlan& p) { p.files[0].contents.assign(1'048'576, 'x'); },
       true},
      {"file over limit", [](AgentProcessPlan& p) { p.files[0].contents.assign(1'048'577, 'x'); },
       false},
      {"17 files", [](AgentProcessPlan& p) { p.files.assign(17, p.files[0]); }, false},
      {"stdin at limit",
       [](AgentProcessPlan& p) { p.stdin_bytes = std::vector<std::uint8_t>(1'048'576); }, true},
      {"stdin over limit",
       [](AgentProcessPlan& p) { p.stdin_bytes = std::vector<std::uint8_t>(1'048'577); }, false},
  };
  for (const auto& c : cases) {
    auto plan = base_plan();
    c.change(plan);
    EXPECT_EQ(check_process_plan(plan, "/usr/bin/agent", "/tmp/work"), c.accepted) << c.name;
  }
}

TEST(ProcessPlanCheck, RelativeExpectedProgramFailsEvenWhenThePlanMatches) {
  auto plan = base_plan();
  plan.program = "bin/agent";
  EXPECT_FALSE(check_process_plan(plan, "bin/agent", "/tmp/work"));
  plan = base_plan();
  plan.current_directory = "work";
  EXPECT_FALSE(check_process_plan(plan, "/usr/bin/agent", "work"));
}

}  // namespace
}  // namespace corvane::extension_runtime::adapter
