#include "corvane/lifecycle/batches/batch_lock_queue.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "corvane/persistence/db/state_store_error.hpp"

namespace corvane::lifecycle {

struct BatchLockQueue {
  std::mutex mutex;
  std::condition_variable changed;
  // Tickets of the batches waiting, in the order they came.
  std::deque<std::uint64_t> waiting;
  std::uint64_t next_ticket = 0;
  // How often the lock passed from one batch to the next: each pass is progress of the line.
  std::uint64_t handovers = 0;
  bool taken = false;

  void let_go() {
    {
      std::lock_guard lock(mutex);
      taken = false;
      ++handovers;
    }
    changed.notify_all();
  }
};

namespace {

std::shared_ptr<BatchLockQueue> queue_of(const persistence::StateStore& store) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<BatchLockQueue>> queues;
  std::lock_guard lock(mutex);
  std::erase_if(queues, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<BatchLockQueue>& slot = queues[store.lock_path().string()];
  auto queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<BatchLockQueue>();
    slot = queue;
  }
  return queue;
}

}  // namespace

BatchLock::BatchLock(std::shared_ptr<BatchLockQueue> queue,
                     persistence::FileLockGuard file) noexcept
    : queue_(std::move(queue)), file_(std::move(file)) {}

BatchLock& BatchLock::operator=(BatchLock&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
    file_ = std::move(other.file_);
  }
  return *this;
}

BatchLock::~BatchLock() { release(); }

void BatchLock::release() noexcept {
  // The file first: the next batch goes straight to it and must find it free.
  file_.release();
  if (queue_) queue_->let_go();
  queue_.reset();
}

// The store's whole lock wait applies to each batch ahead, not to the line: a line of this
// process's batches that moves on is no reason for busy (on a slow disk a few changes ahead can
// take longer than one wait), only a holder that keeps the lock past the wait is.
persistence::StoreResult<BatchLock> acquire_batch_lock(const persistence::StateStore& store) {
  std::shared_ptr<BatchLockQueue> queue = queue_of(store);
  {
    std::unique_lock lock(queue->mutex);
    const std::uint64_t ticket = queue->next_ticket++;
    queue->waiting.push_back(ticket);
    const auto my_turn = [&] { return !queue->taken && queue->waiting.front() == ticket; };
    for (;;) {
      const std::uint64_t seen = queue->handovers;
      const auto deadline = std::chrono::steady_clock::now() + store.lock_wait();
      const bool moved = queue->changed.wait_until(
          lock, deadline, [&] { return my_turn() || queue->handovers != seen; });
      if (my_turn()) break;
      if (moved) continue;
      queue->waiting.erase(std::find(queue->waiting.begin(), queue->waiting.end(), ticket));
      lock.unlock();
      // The one behind may be first now.
      queue->changed.notify_all();
      return std::unexpected(persistence::StateStoreError::busy());
    }
    queue->waiting.pop_front();
    queue->taken = true;
  }
  auto file = persistence::acquire_file_lock(store.lock_path(), store.lock_wait());
  if (!file) {
    queue->let_go();
    return std::unexpected(std::move(file.error()));
  }
  return BatchLock(std::move(queue), std::move(*file));
}

std::size_t batches_waiting_for_lock(const persistence::StateStore& store) {
  std::shared_ptr<BatchLockQueue> queue = queue_of(store);
  std::lock_guard lock(queue->mutex);
  return queue->waiting.size();
}

}  // namespace corvane::lifecycle
