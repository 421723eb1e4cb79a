#include "corvane/shell/command_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::shell {
namespace command_runtime_test {

// Polls `done` for up to ten seconds: the pool's threads end on their own schedule.
template <typename Done>
bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  int finished = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    ++finished;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  int count(int Gate::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }
};

TEST(BlockingPool, GrowsForWaitingWorkUpToItsLimitAndShrinksBack) {
  CommandRuntime runtime(
      BlockingPoolLimits{.ready = 1, .limit = 3, .keep_alive = std::chrono::milliseconds(20)});
  Gate gate;
  for (int i = 0; i < 5; ++i) runtime.run_blocking([&gate] { gate.pass(); });
  // Three wait at once; the other two wait their turn.
  ASSERT_TRUE(eventually([&] { return gate.count(&Gate::waiting) == 3; }));
  EXPECT_EQ(runtime.blocking_threads(), 3u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return gate.count(&Gate::finished) == 5; }));
  // Without work the threads beyond the ready one end.
  EXPECT_TRUE(eventually([&] { return runtime.blocking_threads() == 1; }));
  std::atomic<bool> ran{false};
  runtime.run_blocking([&ran] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, WorkNotStartedWhenTheRuntimeEndsIsDropped) {
  std::atomic<int> ran{0};
  Gate gate;
  std::thread opener;
  {
    CommandRuntime runtime(BlockingPoolLimits{.ready = 1, .limit = 1});
    runtime.run_blocking([&gate] { gate.pass(); });
    ASSERT_TRUE(eventually([&] { return gate.count(&Gate::waiting) == 1; }));
    runtime.run_blocking([&ran] { ++ran; });
    opener = std::thread([&gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.release();
    });
  }
  opener.join();
  // The running work was joined; the queued one never ran.
  EXPECT_EQ(gate.count(&Gate::finished), 1);
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace command_runtime_test
}  // namespace corvane::shell
