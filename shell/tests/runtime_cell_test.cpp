/*
 * Tests when a RuntimeCell builds its runtime, what its gate answers meanwhile, and when a closing
 * cell may exit. The fakes put the build under the test's control: a future can hold it open, and
 * a counter owned by the test shows how often the factory ran. That counter is declared before the
 * cell, which owns the factory that refers to it. Tests that need a build in progress run
 * ensure_runtime on another thread, wait until it is inside, act, and only then release the build;
 * joining the thread before the release would deadlock.
 */
#include "corvane/shell/runtime_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace corvane::shell {
namespace runtime_cell_test {

// Stays busy until the test sets `quiescent`. The members are atomic so that the test and a thread
// working in the cell may touch them at the same time.
class FakeRuntime final : public DesktopRuntime {
 public:
  void begin_shutdown() override { ++shutdown_calls; }
  bool is_quiescent() override { return quiescent.load(); }
  std::atomic<int> shutdown_calls{0};
  std::atomic<bool> quiescent{false};
};

// Builds a runtime once `release` is opened, counting how often it was asked.
class GatedFactory final : public RuntimeFactory {
 public:
  GatedFactory(std::atomic<int>& builds, std::shared_future<void> release,
               std::shared_ptr<FakeRuntime> runtime, std::promise<void>* started = nullptr)
      : builds_(builds),
        release_(std::move(release)),
        runtime_(std::move(runtime)),
        started_(started) {}
  RuntimeOutcome build() override {
    ++builds_;
    // Signalled before blocking, so a test waiting on `started` knows the build is under way and
    // cannot finish yet. A promise takes one value only, so a second build given `started` would
    // throw here.
    if (started_) started_->set_value();
    release_.wait();
    return runtime_;
  }

 private:
  std::atomic<int>& builds_;
  std::shared_future<void> release_;
  std::shared_ptr<FakeRuntime> runtime_;
  // Not owned, and null when the test has no need to know that the build began.
  std::promise<void>* started_;
};

class FailingFactory final : public RuntimeFactory {
 public:
  explicit FailingFactory(std::atomic<int>& builds) : builds_(builds) {}
  RuntimeOutcome build() override {
    ++builds_;
    auto error = ApiError::make("state_unavailable", "The library could not be opened.");
    // Marked retryable so the test can show that even such an error is kept and not tried again.
    error.retryable = true;
    return std::unexpected(error);
  }

 private:
  std::atomic<int>& builds_;
};

// For builds that should not block. The shared state outlives the local promise, and the value is
// set before the promise dies, so waiters return at once.
std::shared_future<void> opened() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future().share();
}

TEST(RuntimeCell, BuildsOnceUnderConcurrentCallers) {
  std::atomic<int> builds{0};
  std::promise<void> release;
  auto runtime = std::make_shared<FakeRuntime>();
  RuntimeCell cell(std::make_unique<GatedFactory>(builds, release.get_future().share(), runtime));

  constexpr int callers = 8;
  std::latch ready(callers);
  std::vector<std::future<RuntimeOutcome>> results;
  for (int i = 0; i < callers; ++i) {
    // The async policy forces real threads; deferred calls would not run until get(), and the
    // latch would never open.
    results.push_back(std::async(std::launch::async, [&] {
      ready.count_down();
      return cell.ensure_runtime();
    }));
  }
  // The latch shows only that the threads have started, not that they are inside the cell; the
  // loop that follows waits for that.
  ready.wait();
  // Everyone is inside ensure_runtime (waiting for the one build) before it completes.
  while (cell.operations().active != callers) std::this_thread::yield();
  release.set_value();
  for (auto& result : results) {
    auto outcome = result.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->get(), runtime.get());
  }
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(cell.operations().active, 0u);
}

TEST(RuntimeCell, StoresTheBuildErrorAndNeverAsksTheFactoryAgain) {
  std::atomic<int> builds{0};
  RuntimeCell cell(std::make_unique<FailingFactory>(builds));
  auto first = cell.ensure_runtime();
  auto second = cell.ensure_runtime();
  // After a failed build the gate hands out the stored error, no longer "runtime_initializing".
  auto gated = cell.gate();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, "state_unavailable");
  EXPECT_TRUE(first.error().retryable);
  EXPECT_EQ(second.error(), first.error());
  EXPECT_EQ(gated.error(), first.error());
  EXPECT_EQ(builds.load(), 1);
}

TEST(RuntimeCell, GateAnswersInitializingBeforeAndDuringTheBuild) {
  std::atomic<int> builds{0};
  std::promise<void> release;
  std::promise<void> started;
  auto runtime = std::make_shared<FakeRuntime>();
  RuntimeCell cell(
      std::make_unique<GatedFactory>(builds, release.get_future().share(), runtime, &started));

  auto before = cell.gate();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().code, "runtime_initializing");
  EXPECT_EQ(before.error().message, "Runtime is not ready");
  EXPECT_EQ(builds.load(), 0) << "the gate never builds";

  auto builder = std::async(std::launch::async, [&] { return cell.ensure_runtime(); });
  started.get_future().wait();
  // The build is still held, so a gate that waited for it would hang here.
  EXPECT_EQ(cell.gate().error().code, "runtime_initializing");
  release.set_value();
  ASSERT_TRUE(builder.get().has_value());
  auto after = cell.gate();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->get(), runtime.get());
}

TEST(RuntimeCell, ClosingRefusesEnsureRuntimeButTheGateStillReads) {
  std::atomic<int> builds{0};
  auto runtime = std::make_shared<FakeRuntime>();
  RuntimeCell cell(std::make_unique<GatedFactory>(builds, opened(), runtime));
  ASSERT_TRUE(cell.ensure_runtime().has_value());

  cell.begin_runtime_close();
  EXPECT_EQ(runtime->shutdown_calls.load(), 1);
  auto refused = cell.ensure_runtime();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "runtime_closing");
  EXPECT_EQ(refused.error().message, "Runtime is shutting down");
  EXPECT_TRUE(cell.gate().has_value());
}

TEST(RuntimeCell, ClosingBeforeAnyBuildRefusesToBuild) {
  std::atomic<int> builds{0};
  RuntimeCell cell(std::make_unique<FailingFactory>(builds));
  cell.begin_runtime_close();
  EXPECT_EQ(cell.ensure_runtime().error().code, "runtime_closing");
  // Closing leaves the gate's answer alone: with no outcome stored it still says initializing,
  // while ensure_runtime says closing.
  EXPECT_EQ(cell.gate().error().code, "runtime_initializing");
  EXPECT_EQ(builds.load(), 0);
}

TEST(RuntimeShutdown, NeverBuiltRuntimeMayExitAtOnceButOnlyWhenClosing) {
  std::atomic<int> builds{0};
  RuntimeCell cell(std::make_unique<FailingFactory>(builds));
  EXPECT_FALSE(cell.poll_runtime_shutdown()) << "not closing";
  cell.begin_runtime_close();
  EXPECT_TRUE(cell.poll_runtime_shutdown());
}

TEST(RuntimeShutdown, FailedBuildMayExitAtOnce) {
  std::atomic<int> builds{0};
  RuntimeCell cell(std::make_unique<FailingFactory>(builds));
  ASSERT_FALSE(cell.ensure_runtime().has_value());
  cell.begin_runtime_close();
  EXPECT_TRUE(cell.poll_runtime_shutdown());
}

TEST(RuntimeShutdown, WaitsForABuildInProgressThenForQuiescence) {
  std::atomic<int> builds{0};
  std::promise<void> release;
  std::promise<void> started;
  auto runtime = std::make_shared<FakeRuntime>();
  RuntimeCell cell(
      std::make_unique<GatedFactory>(builds, release.get_future().share(), runtime, &started));
  auto builder = std::async(std::launch::async, [&] { return cell.ensure_runtime(); });
  started.get_future().wait();

  cell.begin_runtime_close();
  EXPECT_FALSE(cell.poll_runtime_shutdown()) << "a caller is inside ensure_runtime";
  release.set_value();
  // get() also joins the builder, so from here only the runtime's own `quiescent` flag can hold
  // the shutdown back.
  ASSERT_TRUE(builder.get().has_value()) << "the caller already inside still gets the runtime";

  EXPECT_FALSE(cell.poll_runtime_shutdown()) << "runtime still busy";
  // Kept as a baseline because the exact number of calls depends on how often the cell was polled;
  // the last check asks only that it grew.
  int calls_before = runtime->shutdown_calls.load();
  EXPECT_GE(calls_before, 1) << "every poll repeats begin_shutdown";
  runtime->quiescent = true;
  EXPECT_TRUE(cell.poll_runtime_shutdown());
  EXPECT_GT(runtime->shutdown_calls.load(), calls_before);
}

}  // namespace runtime_cell_test
}  // namespace corvane::shell
