// An application batch (enable into a folder not made yet, disable, move to new content, adopt
// an identical folder) killed at each of its observed steps is settled by the store's recovery
// run with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../batches/batch_crash_scenario.hpp"
#include "../../batches/batch_test_support.hpp"
#include "corvane/lifecycle/batches/application_batch_recovery.hpp"
#include "corvane/lifecycle/batches/application_batches.hpp"
#include "corvane/lifecycle/batches/batch_disk_steps.hpp"
#include "corvane/lifecycle/entries/entry_primitives.hpp"
#include "corvane/persistence/artifacts/content_scan.hpp"
#include "corvane/persistence/testing/temp_root.hpp"
#include "recovery_run_support.hpp"

namespace corvane::lifecycle::recovery_run {
namespace batch_recovery_run_test {

namespace fs = std::filesystem;
using namespace batch_scenario;

constexpr const char* k_variable = "CORVANE_RECOVERY_RUN_BATCH";
// Journaled, three targets staged (before and after each link), their staging journaled, four
// published (before and after), and the three steps after the commit.
constexpr int k_step_count = 1 + 3 * 2 + 1 + 4 * 2 + 3;

ApplicationBatchContext context_with(BatchStepObserver observe) {
  ApplicationBatchContext context;
  context.planners = lifecycle_batch_target_planners();
  context.pending_scope = recovery::default_entry_scope_builder();
  context.observe = std::move(observe);
  return context;
}

// In the second process: "<root>|<step>" runs the batch and waits to be killed at the numbered
// observed step (0: none).
[[maybe_unused]] const bool helper_ran = [] {
  const char* argument = std::getenv(k_variable);
  if (argument == nullptr) return false;
  const std::string text = argument;
  const int stop_at = std::stoi(text.substr(text.find('|') + 1));
  auto scenario = open_scenario(text.substr(0, text.find('|')));
  if (!scenario) {
    corvane::test_support::say_ready("failed");
    ::_exit(0);
  }
  int seen = 0;
  auto context = context_with([&](BatchStep, std::size_t) {
    if (++seen == stop_at) {
      corvane::test_support::say_ready(std::to_string(::getpid()).c_str());
      corvane::test_support::wait_for_release();
    }
  });
  auto done = store_set_skill_applications(scenario->store, context, scenario->batch());
  corvane::test_support::say_ready(done ? "finished" : "failed");
  ::_exit(0);
}();

class BatchRecoveryRunTest : public persistence::test_support::TempRootTest,
                             public ::testing::WithParamInterface<int> {
 protected:
  // A fresh store in which "b" and "c" have the old content applied and the skill has moved on.
  static Scenario fresh_scenario(const fs::path& root) {
    fs::create_directories(root);
    auto scenario = open_scenario(root);
    EXPECT_TRUE(scenario.has_value());
    seed_scenario(*scenario, context_with({}));
    return std::move(*scenario);
  }

  static DiskListing listing(const Scenario& scenario) {
    return disk_listing(scenario.root, {scenario.home()});
  }
  static DiskListing run(const fs::path& root, int step, const char* expected) {
    DiskListing before;
    {
      Scenario scenario = fresh_scenario(root);
      before = listing(scenario);
    }
    EXPECT_EQ(run_child_until_killed(k_variable, root.string() + "|" + std::to_string(step)),
              expected);
    return before;
  }
};

TEST_P(BatchRecoveryRunTest, TheDefaultRunSettlesTheBatchAtEitherEnd) {
  const DiskListing& after = reference_listing("set_skill_applications", [&] {
    run(root_ / "reference", 0, "finished");
    return listing(*open_scenario(root_ / "reference"));
  });

  const DiskListing before = run(root_ / "crashed", GetParam(), "killed");
  ASSERT_NE(before, after);
  auto scenario = open_scenario(root_ / "crashed");
  ASSERT_TRUE(scenario.has_value());
  expect_recovery_run_settles(scenario->store, test_support::request_uuid(batch_number), before,
                              after, [&] { return listing(*scenario); });
}

INSTANTIATE_TEST_SUITE_P(EachObservedStep, BatchRecoveryRunTest,
                         ::testing::Range(1, k_step_count + 1));

}  // namespace batch_recovery_run_test
}  // namespace corvane::lifecycle::recovery_run
