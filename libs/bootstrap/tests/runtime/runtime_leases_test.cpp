/*
 * Tests the counted leases that keep a runtime from ending while work is under way. A lease comes
 * from a shared registry, gets a number and is given back by release() or by its destructor.
 * Closing the registry refuses new leases and sets the cancellation flags of the held ones, and it
 * counts as drained once closed and empty.
 */
#include "corvane/bootstrap/runtime/runtime_leases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace corvane::bootstrap {
namespace runtime_leases_test {

// Throws instead of using ASSERT, which only works in functions that return void.
RuntimeLease acquire(const std::shared_ptr<RuntimeLeases>& leases) {
  auto lease = acquire_runtime_lease(leases);
  if (!lease) throw std::runtime_error(lease.error().code());
  return std::move(*lease);
}

TEST(RuntimeLeases, IdsStartAtOneAndAreNeverReused) {
  auto leases = RuntimeLeases::create();
  {
    auto first = acquire(leases);
    auto second = acquire(leases);
    EXPECT_EQ(first.id(), 1u);
    EXPECT_EQ(second.id(), 2u);
    EXPECT_EQ(leases->held_count(), 2u);
  }
  EXPECT_EQ(leases->held_count(), 0u);
  // Ids 1 and 2 have been given back, yet the next lease gets 3, so an old id cannot come to mean
  // a new holder.
  EXPECT_EQ(acquire(leases).id(), 3u);
}

TEST(RuntimeLeases, ClosingRefusesNewLeasesAndDrainsWhenTheHeldOnesEnd) {
  auto leases = RuntimeLeases::create();
  // Not closing: never drained, however few leases are held.
  EXPECT_FALSE(leases->is_drained());
  auto held = acquire(leases);
  leases->close();
  EXPECT_TRUE(leases->is_closing());
  EXPECT_FALSE(leases->is_drained());
  auto refused = acquire_runtime_lease(leases);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "runtime_closing");
  const auto* coded = refused.error().get_if<ServiceError::Coded>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->message, "runtime is shutting down");
  EXPECT_EQ(leases->held_count(), 1u);
  held.release();
  EXPECT_TRUE(leases->is_drained());
  // Closing again changes nothing.
  leases->close();
  EXPECT_TRUE(leases->is_drained());
}

TEST(RuntimeLeases, CloseSetsTheAttachedFlagsAndALateAttachIsSetAtOnce) {
  auto leases = RuntimeLeases::create();
  auto early = acquire(leases);
  auto plain = acquire(leases);
  CancellationFlag early_flag;
  early.attach_cancellation(early_flag);
  EXPECT_FALSE(early_flag.is_cancelled());
  // A second attach replaces the first; only the one attached last is the lease's.
  CancellationFlag replaced;
  plain.attach_cancellation(replaced);
  CancellationFlag kept;
  plain.attach_cancellation(kept);

  leases->close();
  EXPECT_TRUE(early_flag.is_cancelled());
  EXPECT_TRUE(kept.is_cancelled());
  EXPECT_FALSE(replaced.is_cancelled());

  CancellationFlag late;
  early.attach_cancellation(late);
  EXPECT_TRUE(late.is_cancelled());
}

TEST(RuntimeLeases, AMovedLeaseIsReleasedOnceByItsLastOwner) {
  auto leases = RuntimeLeases::create();
  auto lease = acquire(leases);
  // The lambda is mutable because release() changes the lease it captured.
  std::thread worker([moved = std::move(lease)]() mutable { moved.release(); });
  worker.join();
  EXPECT_EQ(leases->held_count(), 0u);
  // The moved-from lease holds nothing, so releasing it must not lower the count a second time.
  lease.release();
  EXPECT_EQ(leases->held_count(), 0u);
}

TEST(RuntimeLeases, ConcurrentHoldersGetDistinctIds) {
  auto leases = RuntimeLeases::create();
  constexpr int k_threads = 8;
  std::vector<std::vector<std::uint64_t>> seen(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      // The temporary lease ends with the statement, so leases come and go while ids are handed
      // out. A thread writes only to its own vector, so no lock is needed.
      for (int i = 0; i < 200; ++i) seen[t].push_back(acquire(leases).id());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& ids : seen) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // 8 threads taking 200 leases make 1600. Distinct ids starting at 1 with 1600 as the largest
  // leave no gaps.
  EXPECT_EQ(all.back(), static_cast<std::uint64_t>(k_threads * 200));
  EXPECT_EQ(leases->held_count(), 0u);
}

}  // namespace runtime_leases_test
}  // namespace corvane::bootstrap
