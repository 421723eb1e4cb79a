/*
 * Checks how work is spread over threads: indexes handed out by share_out, a whole body run per
 * thread by run_on_threads, and the choice of thread count. The calling thread takes part as one
 * of the threads, and the flag passed to the work tells it apart. Failures must reach the caller
 * as exceptions, and a failed thread start must leave the work untouched.
 */
#include "corvane/base/shared_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstddef>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::base {
namespace shared_work_test {

TEST(SharedWork, EveryIndexFromTheFirstIsTakenOnceAndOnlyTheCallingThreadIsToldSo) {
  constexpr std::size_t k_count = 5'000;
  std::vector<std::atomic<int>> taken(k_count);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> told_wrongly = false;
  // The range runs from 3 up to but not including 5,000, so indexes 0 to 2 must stay at zero.
  share_out(3, k_count, 4, [&](std::size_t index, bool calling) {
    ++taken[index];
    // Steps run on several threads at once, so a mismatch is noted in an atomic and asserted after
    // the call.
    if (calling != (std::this_thread::get_id() == caller)) told_wrongly = true;
    return true;
  });
  for (std::size_t index = 0; index < k_count; ++index) {
    EXPECT_EQ(taken[index].load(), index < 3 ? 0 : 1) << index;
  }
  EXPECT_FALSE(told_wrongly);
}

TEST(SharedWork, AStepThatAnswersFalseOrThrowsStopsTheRest) {
  // On one thread the order is the indexes' own, so where it stops is exact.
  std::vector<std::size_t> seen;
  share_out(0, 10, 1, [&](std::size_t index, bool) {
    seen.push_back(index);
    // Index 3 is recorded before it answers false, so it appears in the list while 4 does not.
    return index != 3;
  });
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3}));

  seen.clear();
  EXPECT_THROW(share_out(0, 10, 1,
                         [&](std::size_t index, bool) {
                           seen.push_back(index);
                           if (index == 3) throw std::runtime_error("step failed");
                           return true;
                         }),
               std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3}));

  // Whichever thread throws, the exception comes out here once they have all ended.
  EXPECT_THROW(share_out(0, 1'000, 4,
                         [](std::size_t index, bool) {
                           if (index == 500) throw std::runtime_error("step failed");
                           return true;
                         }),
               std::runtime_error);
}

TEST(SharedWork, WorkRunsOnceOnEachThreadAndOnceOnTheCallingOne) {
  std::atomic<int> runs = 0;
  std::atomic<int> calling_runs = 0;
  // The 4 includes the calling thread: four runs, of which one is told it is calling.
  run_on_threads(4, [&](bool calling) {
    ++runs;
    if (calling) ++calling_runs;
  });
  EXPECT_EQ(runs.load(), 4);
  EXPECT_EQ(calling_runs.load(), 1);
  EXPECT_THROW(run_on_threads(3,
                              [](bool calling) {
                                // Throwing away from the calling thread shows that the exception
                                // is carried across to it.
                                if (!calling) throw std::runtime_error("a new thread failed");
                              }),
               std::runtime_error);
}

// Parts that wait for each other (a reader and the writer it feeds) would wait for ever beside a
// thread that never started: when one cannot be started, none of the work runs.
TEST(SharedWork, AThreadThatCannotBeStartedRunsNoPartOfTheWork) {
  // Four parts need three new threads, so these values fail the first, a middle and the last
  // start. In the later cases some threads already exist and must end without running their part.
  for (std::size_t fails_at : {1u, 2u, 3u}) {
    std::size_t starts = 0;
    auto start = [&](auto& body) {
      if (++starts == fails_at) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::jthread(body);
    };
    // Sized for all four parts: if some ran while another was missing, they would block here and
    // the test would hang.
    std::barrier all_parts(4);
    std::atomic<int> ran = 0;
    EXPECT_THROW(run_on_threads_started_by(4, start,
                                           [&](bool) {
                                             ++ran;
                                             all_parts.arrive_and_wait();
                                           }),
                 std::system_error)
        << fails_at;
    EXPECT_EQ(ran.load(), 0) << fails_at;
  }
}

TEST(SharedWork, ThreadsFollowTheItemsUpToTheMostAskedAndNeverNone) {
  EXPECT_EQ(shared_work_threads(0, 16, 4), 1u);
  EXPECT_EQ(shared_work_threads(15, 16, 4), 1u);
  // At 16 items to a thread, 10,000 would allow 625, so the cap of 4 or the machine's core count
  // decides. hardware_concurrency may answer 0, hence the floor of 1.
  EXPECT_EQ(shared_work_threads(10'000, 16, 4),
            std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency())));
  // A zero share per thread must give one thread.
  EXPECT_EQ(shared_work_threads(10'000, 0, 4), 1u);
}

}  // namespace shared_work_test
}  // namespace corvane::base
