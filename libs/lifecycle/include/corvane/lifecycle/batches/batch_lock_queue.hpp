// The store's mutation lock as this process's application batches take it: in a queue of their
// own, one per lock file, ahead of the lock file itself.
//
// The lock file is tried again every 50 ms while another holds it. A batch that waited there
// behind another batch of this process would start up to that late, and batches that arrived
// while it slept could take the lock before it, again and again, until it gave up as busy. In
// the queue each batch is next, in the order they asked, the moment the one before it lets go.
// Other processes, and this process's other changes, still meet the batches at the lock file.
//
// Thread-safety: acquire_batch_lock may be called from any thread; a BatchLock belongs to one
// owner and may be moved between threads.
#pragma once

#include <memory>

#include "corvane/persistence/db/state_store.hpp"

namespace corvane::lifecycle {

struct BatchLockQueue;

class BatchLock {
 public:
  BatchLock(std::shared_ptr<BatchLockQueue> queue, persistence::FileLockGuard file) noexcept;
  BatchLock(BatchLock&& other) noexcept = default;
  BatchLock& operator=(BatchLock&& other) noexcept;
  BatchLock(const BatchLock&) = delete;
  BatchLock& operator=(const BatchLock&) = delete;
  // Lets the lock file go, then the next batch of the queue.
  ~BatchLock();

 private:
  void release() noexcept;

  std::shared_ptr<BatchLockQueue> queue_;
  persistence::FileLockGuard file_;
};

// Waits for this process's earlier batches on the same store, then for the lock file: Busy, as
// the lock file alone would answer, when a batch ahead holds the lock for longer than the
// store's lock wait, or the lock file stays taken for that long.
persistence::StoreResult<BatchLock> acquire_batch_lock(const persistence::StateStore& store);

// How many batches of this process wait in the store's queue now (for tests that line
// batches up).
std::size_t batches_waiting_for_lock(const persistence::StateStore& store);

}  // namespace corvane::lifecycle
