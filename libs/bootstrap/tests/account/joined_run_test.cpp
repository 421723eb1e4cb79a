// A second caller of a run under way waits for it and gets its result; the body runs once. The
// test tells the threads apart by what the run reports (its joiners), never by a timer.
#include "corvane/bootstrap/account/joined_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::bootstrap {
namespace {

using PassRun = JoinedRun<std::string>;

void wait_for_joiners(const PassRun& run, std::size_t count) {
  while (run.joiners() < count) std::this_thread::yield();
}

TEST(JoinedRunTest, CallersDuringARunWaitForItAndAnswerItsResult) {
  PassRun run;
  std::atomic<int> bodies = 0;
  std::latch started(1);
  std::latch release(1);
  auto first = std::async(std::launch::async, [&] {
    return run.run_or_join([&] {
      ++bodies;
      started.count_down();
      release.wait();
      return std::string("the pass's outcome");
    });
  });
  started.wait();
  auto joiner = [&] {
    return run.run_or_join([&] {
      ++bodies;
      return std::string("a second pass");
    });
  };
  auto second = std::async(std::launch::async, joiner);
  auto third = std::async(std::launch::async, joiner);
  wait_for_joiners(run, 2);
  release.count_down();

  const PassRun::Answer ran = first.get();
  EXPECT_TRUE(ran.ran);
  EXPECT_EQ(ran.result, "the pass's outcome");
  for (auto* answer : {&second, &third}) {
    const PassRun::Answer joined = answer->get();
    EXPECT_FALSE(joined.ran);
    EXPECT_EQ(joined.result, "the pass's outcome");
  }
  EXPECT_EQ(bodies.load(), 1);
  EXPECT_EQ(run.joiners(), 0u);

  // Once it has ended, the next call runs a pass of its own.
  const PassRun::Answer next = run.run_or_join([] { return std::string("the next pass"); });
  EXPECT_TRUE(next.ran);
  EXPECT_EQ(next.result, "the next pass");
}

TEST(JoinedRunTest, ARunThatThrowsLetsItsJoinersGoAndOneOfThemRunsAgain) {
  PassRun run;
  std::latch started(1);
  std::latch release(1);
  auto first = std::async(std::launch::async, [&] {
    return run.run_or_join([&]() -> std::string {
      started.count_down();
      release.wait();
      throw std::runtime_error("the body failed");
    });
  });
  started.wait();
  auto second = std::async(std::launch::async,
                           [&] { return run.run_or_join([] { return std::string("again"); }); });
  wait_for_joiners(run, 1);
  release.count_down();
  EXPECT_THROW(first.get(), std::runtime_error);
  const PassRun::Answer again = second.get();
  EXPECT_TRUE(again.ran);
  EXPECT_EQ(again.result, "again");
}

}  // namespace
}  // namespace corvane::bootstrap
