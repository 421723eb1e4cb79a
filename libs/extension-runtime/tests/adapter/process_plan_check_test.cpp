/*
 * Tests the check that a process plan must pass against the program and folder chosen by the host.
 * Each case starts from a valid plan, changes one part of it and compares the verdict with the
 * expected one. The cases cover the identity of program and folder, the limits on counts and
 * sizes, the form of variable names and the paths of files that come with the plan. A separate
 * test shows that agreement is not enough when the expected paths are relative.
 */
#include "corvane/extension_runtime/adapter/process_plan_check.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::extension_runtime::adapter {

namespace process_plan_check_test {

// The plan that all cases start from. It must stay acceptable as it is, or the refused cases would
// fail for a reason other than the one they name. It holds one file because several cases change
// files[0].
base::AgentProcessPlan base_plan() {
  base::AgentProcessPlan plan;
  plan.program = "/usr/bin/agent";
  plan.current_directory = "/tmp/work";
  plan.arguments = {"--print", "hello"};
  plan.environment = {{"AGENT_MODE", "1"}};
  plan.removed_environment = {"NO_COLOR"};
  plan.files = {base::AgentProcessFile{"prompt/input.txt", {'x'}}};
  return plan;
}

TEST(ProcessPlanCheck, AcceptsOnlyTheChosenProgramAndFolderWithinLimits) {
  // The name is printed when a case fails, change edits a fresh plan in place, and accepted is the
  // expected verdict.
  struct Case {
    const char* name;
    std::function<void(base::AgentProcessPlan&)> change;
    bool accepted;
  };
  // Most limits are tested as a pair, the last accepted value beside the first refused one: 128
  // and 129 arguments, 8192 and 8193 bytes in one argument, 1048576 and 1048577 bytes for a file
  // or stdin. "/usr//bin/agent" passes because paths are compared part by part, while a change of
  // letter case makes another program. The NUL case passes an explicit length of 3, as the string
  // would otherwise end after "a".
  const Case cases[] = {
      {"as planned", [](base::AgentProcessPlan&) {}, true},
      {"doubled separator", [](base::AgentProcessPlan& p) { p.program = "/usr//bin/agent"; }, true},
      {"other program", [](base::AgentProcessPlan& p) { p.program = "/usr/bin/other"; }, false},
      {"letter case", [](base::AgentProcessPlan& p) { p.program = "/usr/bin/Agent"; }, false},
      {"other folder", [](base::AgentProcessPlan& p) { p.current_directory = "/tmp"; }, false},
      {"128 arguments", [](base::AgentProcessPlan& p) { p.arguments.assign(128, "a"); }, true},
      {"129 arguments", [](base::AgentProcessPlan& p) { p.arguments.assign(129, "a"); }, false},
      {"argument at limit",
       [](base::AgentProcessPlan& p) { p.arguments = {std::string(8192, 'a')}; }, true},
      {"argument over limit",
       [](base::AgentProcessPlan& p) { p.arguments = {std::string(8193, 'a')}; }, false},
      {"argument with NUL",
       [](base::AgentProcessPlan& p) { p.arguments = {std::string("a\0b", 3)}; }, false},
      {"variable with dash",
       [](base::AgentProcessPlan& p) {
         // The value is plain, so the dash in the name is what causes the refusal.
         p.environment = {{"A-B", "1"}};
       },
       false},
      {"variable with dot",
       [](base::AgentProcessPlan& p) {
         p.environment = {{"A.B", "1"}};
       },
       false},
      {"empty variable",
       [](base::AgentProcessPlan& p) {
         // An empty name is refused although its value is fine.
         p.environment = {{"", "1"}};
       },
       false},
      {"value at limit",
       [](base::AgentProcessPlan& p) {
         // 16384 bytes is the longest accepted value; the next case adds one byte and is refused.
         p.environment = {{"A", std::string(16384, 'v')}};
       },
       true},
      {"value over limit",
       [](base::AgentProcessPlan& p) {
         p.environment = {{"A", std::string(16385, 'v')}};
       },
       false},
      {"65 variables",
       [](base::AgentProcessPlan& p) {
         // Each entry would pass by itself, so it is the number of entries that is refused.
         p.environment.assign(65, {"A", "1"});
       },
       false},
      {"removed name with space",
       [](base::AgentProcessPlan& p) { p.removed_environment = {"A B"}; }, false},
      {"65 removed names", [](base::AgentProcessPlan& p) { p.removed_environment.assign(65, "A"); },
       false},
      {"file through ..",
       [](base::AgentProcessPlan& p) { p.files[0].relative_path = "a/../../etc/x"; }, false},
      {"file from root", [](base::AgentProcessPlan& p) { p.files[0].relative_path = "/etc/x"; },
       false},
      {"file with backslash", [](base::AgentProcessPlan& p) { p.files[0].relative_path = "a\\b"; },
       false},
      {"file at limit",
       [](base::AgentProcessPlan& p) { p.files[0].contents.assign(1'048'576, 'x'); }, true},
      {"file over limit",
       [](base::AgentProcessPlan& p) { p.files[0].contents.assign(1'048'577, 'x'); }, false},
      {"17 files", [](base::AgentProcessPlan& p) { p.files.assign(17, p.files[0]); }, false},
      {"stdin at limit",
       [](base::AgentProcessPlan& p) { p.stdin_bytes = std::vector<std::uint8_t>(1'048'576); },
       true},
      {"stdin over limit",
       [](base::AgentProcessPlan& p) { p.stdin_bytes = std::vector<std::uint8_t>(1'048'577); },
       false},
  };
  for (const auto& c : cases) {
    // A new plan for each case, so that no change leaks into the next one.
    auto plan = base_plan();
    c.change(plan);
    EXPECT_EQ(check_process_plan(plan, "/usr/bin/agent", "/tmp/work"), c.accepted) << c.name;
  }
}

// Both the plan and the expectation say "bin/agent", so a plain comparison would succeed. The
// check still refuses, because a relative path means something different in each working folder.
// The second half shows the same rule for the current directory.
TEST(ProcessPlanCheck, RelativeExpectedProgramFailsEvenWhenThePlanMatches) {
  auto plan = base_plan();
  plan.program = "bin/agent";
  EXPECT_FALSE(check_process_plan(plan, "bin/agent", "/tmp/work"));
  plan = base_plan();
  plan.current_directory = "work";
  EXPECT_FALSE(check_process_plan(plan, "/usr/bin/agent", "work"));
}

}  // namespace process_plan_check_test
}  // namespace corvane::extension_runtime::adapter
