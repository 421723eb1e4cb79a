// A second caller of a run under way waits for it and gets its result; the body runs once. A
// caller that joins only later runs waits for the one under way to end and then shares the
// next. The test tells the threads apart by what the run reports (its joiners), never by a
// timer.
#include "corvane/bootstrap/account/joined_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::bootstrap {
namespace joined_run_test {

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

// "Synchronize now" right after a change, while the background pass that read the library
// before it still runs: that pass's outcome is not the caller's. The callers that waited share
// one next pass, and a background caller that comes during it joins it.
TEST(JoinedRunTest, CallersOfLaterRunsWaitForTheRunUnderWayAndShareTheNextOne) {
  PassRun run;
  std::atomic<int> bodies = 0;
  std::latch first_started(1);
  std::latch release_first(1);
  auto first = std::async(std::launch::async, [&] {
    return run.run_or_join([&] {
      ++bodies;
      first_started.count_down();
      release_first.wait();
      return std::string("read before the change");
    });
  });
  first_started.wait();

  std::latch next_started(1);
  std::latch release_next(1);
  const auto later = [&] {
    return run.run_or_join(
        [&] {
          ++bodies;
          next_started.count_down();
          release_next.wait();
          return std::string("read after the change");
        },
        JoinRule::later);
  };
  auto second = std::async(std::launch::async, later);
  auto third = std::async(std::launch::async, later);
  wait_for_joiners(run, 2);
  release_first.count_down();
  EXPECT_EQ(first.get().result, "read before the change");

  next_started.wait();
  auto background = std::async(std::launch::async, [&] {
    return run.run_or_join([&] {
      ++bodies;
      return std::string("a third pass");
    });
  });
  // The other later caller and the background caller both wait on the next run.
  wait_for_joiners(run, 2);
  release_next.count_down();

  int ran = 0;
  for (auto* answer : {&second, &third}) {
    const PassRun::Answer next = answer->get();
    EXPECT_EQ(next.result, "read after the change");
    ran += next.ran ? 1 : 0;
  }
  EXPECT_EQ(ran, 1);
  const PassRun::Answer joined = background.get();
  EXPECT_FALSE(joined.ran);
  EXPECT_EQ(joined.result, "read after the change");
  EXPECT_EQ(bodies.load(), 2);
}

// With nothing under way, a caller of later runs runs at once.
TEST(JoinedRunTest, ACallerOfLaterRunsRunsAtOnceWhenNothingRuns) {
  PassRun run;
  const PassRun::Answer answer =
      run.run_or_join([] { return std::string("its own pass"); }, JoinRule::later);
  EXPECT_TRUE(answer.ran);
  EXPECT_EQ(answer.result, "its own pass");
}

}  // namespace joined_run_test
}  // namespace corvane::bootstrap
