/*
 * Checks how progress items are grouped into batches on their way to a sink, and how scan jobs are
 * handed out to workers. RecordingSink keeps the batches it receives, and the tests compare their
 * sizes, states and running totals. Time comes from a ManualMonotonicClock that moves only when a
 * test advances it, so interval cases are exact and need no sleeping. The last two tests cover the
 * number of workers and the queue they draw from.
 */
#include "corvane/source_providers/progress/progress_batcher.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../test_support.hpp"
#include "corvane/source_providers/progress/scan_job_queue.hpp"

namespace corvane::source_providers {
namespace progress_batcher_test {

using testing::RecordingSink;

std::vector<std::size_t> sizes(const std::vector<ProgressBatch>& batches) {
  std::vector<std::size_t> out;
  for (const auto& batch : batches) out.push_back(batch.items.size());
  return out;
}

TEST(ProgressBatcher, FirstItemGoesOutAtOnce) {
  RecordingSink sink;
  ManualMonotonicClock clock;
  ProgressBatcher batcher(sink, "key", "name", "/loc", clock);
  ASSERT_TRUE(batcher.push_progress_item("a", "x/a", "about a").has_value());
  const auto batches = sink.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].provider_key, "key");
  EXPECT_EQ(batches[0].name, "name");
  EXPECT_EQ(batches[0].locator, "/loc");
  EXPECT_EQ(batches[0].items, (std::vector<ProgressItem>{{"a", "x/a", "about a"}}));
  EXPECT_EQ(batches[0].processed, 1u);
  EXPECT_EQ(batches[0].state, ProgressState::scanning);
  // Nothing waits after the first item has gone out, so there is no time mark to count an interval
  // from.
  EXPECT_FALSE(batcher.oldest_pending_at().has_value());
}

// Traced for 120 items with the clock standing still: the first goes out alone, two full batches
// of 50 follow, and 19 stay pending. With no time passed, the whole 100 ms is still to run.
TEST(ProgressBatcher, BatchesOfFiftyThenTheRestAfterTheInterval) {
  RecordingSink sink;
  ManualMonotonicClock clock;
  ProgressBatcher batcher(sink, "key", "name", "/loc", clock);
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(batcher.push_progress_item("s", "s", {}).has_value());
  EXPECT_EQ(sizes(sink.batches()), (std::vector<std::size_t>{1, 50, 50}));
  EXPECT_TRUE(batcher.has_pending_items());
  EXPECT_FALSE(batcher.is_due());
  EXPECT_EQ(batcher.time_until_due(), std::chrono::nanoseconds(std::chrono::milliseconds(100)));

  clock.advance(std::chrono::milliseconds(99));
  EXPECT_FALSE(batcher.is_due());
  // The limit is inclusive: 99 ms is too early and exactly 100 ms is due.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(batcher.is_due());
  // The next item past the interval takes the whole pending list along.
  ASSERT_TRUE(batcher.push_progress_item("s", "s", {}).has_value());
  EXPECT_EQ(sizes(sink.batches()), (std::vector<std::size_t>{1, 50, 50, 20}));
  // The total counts items over the batcher's life and not those in this batch: 1 + 50 + 50 + 20 =
  // 121, where the 20 are the 19 left over plus the new one.
  EXPECT_EQ(sink.batches().back().processed, 121u);
}

// Item "b" waits, as no time has passed since "a" went out, and the first flush takes it along
// with the warning. The second flush has nothing to carry but is still sent, with the total kept
// at 2, so a listener does learn of completion.
TEST(ProgressBatcher, CompletionFlushAlwaysSendsABatch) {
  RecordingSink sink;
  ManualMonotonicClock clock;
  ProgressBatcher batcher(sink, "key", "name", "/loc", clock);
  ASSERT_TRUE(batcher.push_progress_item("a", "a", {}).has_value());
  ASSERT_TRUE(batcher.push_progress_item("b", "b", {}).has_value());
  SourceProviderError warning = SourceProviderError::make("invalid_ignore_rule", "w", false);
  ASSERT_TRUE(batcher.flush_progress_batch(ProgressState::completed, {warning}).has_value());
  ASSERT_TRUE(batcher.flush_progress_batch(ProgressState::completed, {}).has_value());
  const auto batches = sink.batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[1].items.size(), 1u);
  EXPECT_EQ(batches[1].errors, std::vector<SourceProviderError>{warning});
  EXPECT_TRUE(batches[2].items.empty());
  EXPECT_EQ(batches[2].processed, 2u);
  EXPECT_EQ(batches[2].state, ProgressState::completed);
}

// A failure batch drops what was pending: "b" was pushed but the batch has no items, only the
// error. The code "cancelled" gives the cancelled state, while "source_io" gives failed.
TEST(ProgressBatcher, FailureBatchStateFollowsTheCode) {
  for (const auto& [code, state] : {std::pair{"cancelled", ProgressState::cancelled},
                                    std::pair{"source_io", ProgressState::failed}}) {
    RecordingSink sink;
    ManualMonotonicClock clock;
    ProgressBatcher batcher(sink, "key", "name", "/loc", clock);
    ASSERT_TRUE(batcher.push_progress_item("a", "a", {}).has_value());
    ASSERT_TRUE(batcher.push_progress_item("b", "b", {}).has_value());
    const SourceProviderError error = SourceProviderError::make(code, "stop", true);
    batcher.fail_progress_batch(error);
    const auto batches = sink.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[1].items.empty()) << code;
    EXPECT_EQ(batches[1].errors, std::vector<SourceProviderError>{error});
    EXPECT_EQ(batches[1].state, state) << code;
  }
}

// The sink takes the batch with "a" and refuses the next one. Item "b" is gone afterwards and is
// not kept for another try, yet the time mark stays set, so has_pending_items and
// oldest_pending_at may disagree after a refusal.
TEST(ProgressBatcher, RefusedBatchIsLostAndKeepsTheTimeMark) {
  RecordingSink sink(2);
  ManualMonotonicClock clock;
  ProgressBatcher batcher(sink, "key", "name", "/loc", clock);
  ASSERT_TRUE(batcher.push_progress_item("a", "a", {}).has_value());
  ASSERT_TRUE(batcher.push_progress_item("b", "b", {}).has_value());
  auto refused = batcher.flush_progress_batch(ProgressState::scanning, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "invalid_provider_result");
  EXPECT_FALSE(batcher.has_pending_items());
  EXPECT_TRUE(batcher.oldest_pending_at().has_value());
  // A failure batch whose report fails is not an error of its own.
  batcher.fail_progress_batch(SourceProviderError::make("x", "y", false));
}

// Processors and concurrency count as at least 1, but the number of jobs does not: (8, 0, 12) and
// (0, 5, 4) both give 1, while (8, 5, 0) gives 0 and starts no worker.
TEST(ScanWorkerCount, IsTheLeastOfProcessorsConcurrencyAndJobs) {
  EXPECT_EQ(scan_worker_count_for(8, 5, 3), 3u);
  EXPECT_EQ(scan_worker_count_for(8, 0, 12), 1u);
  EXPECT_EQ(scan_worker_count_for(2, 5, 10), 2u);
  EXPECT_EQ(scan_worker_count_for(8, 5, 0), 0u);
  EXPECT_EQ(scan_worker_count_for(0, 5, 4), 1u);
  EXPECT_GE(available_parallelism(), 1u);
  ScanJobQueue<int> queue({1, 2, 3, 4}, content_contracts::CancellationFlag());
  // This overload uses the real machine, so only bounds can be checked: at most the concurrency of
  // 2, at least 1.
  EXPECT_LE(scan_worker_count(queue, 2), 2u);
  EXPECT_GE(scan_worker_count(queue, 2), 1u);
}

TEST(ScanJobQueue, TakesJobsFromTheEndUntilCancelled) {
  content_contracts::CancellationFlag flag;
  ScanJobQueue<int> queue({1, 2, 3}, flag);
  EXPECT_EQ(queue.take_next_scan_job(), 3);
  EXPECT_EQ(queue.take_next_scan_job(), 2);
  EXPECT_EQ(queue.take_next_scan_job(), 1);
  EXPECT_EQ(queue.take_next_scan_job(), std::nullopt);

  ScanJobQueue<int> cancelled({1, 2, 3}, flag);
  // Cancelling after the queue was built still takes effect, so the queue follows the caller's
  // flag. The jobs stay in place, as the size of 3 shows; they are just no longer handed out.
  flag.cancel();
  EXPECT_EQ(cancelled.take_next_scan_job(), std::nullopt);
  EXPECT_EQ(cancelled.size(), 3u);
}

}  // namespace progress_batcher_test
}  // namespace corvane::source_providers
