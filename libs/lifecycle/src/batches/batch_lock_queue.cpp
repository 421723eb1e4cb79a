#include "corvane/lifecycle/batches/batch_lock_queue.hpp"

#include <algorithm>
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
  bool taken = false;

  void let_go() {
    {
      std::lock_guard lock(mutex);
      taken = false;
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

persistence::StoreResult<BatchLock> acquire_batch_lock(const persistence::StateStore& store) {
  const auto deadline = std::chrono::steady_clock::now() + store.lock_wait();
  std::shared_ptr<BatchLockQueue> queue = queue_of(store);
  {
    std::unique_lock lock(queue->mutex);
    const std::uint64_t ticket = queue->next_ticket++;
    queue->waiting.push_back(ticket);
    const bool turn = queue->changed.wait_until(
        lock, deadline, [&] { return !queue->taken && queue->waiting.front() == ticket; });
    if (!turn) {
      queue->waiting.erase(std::find(queue->waiting.begin(), queue->waiting.end(), ticket));
      lock.unlock();
      // The one behind may be first now.
      queue->changed.notify_all();
      return std::unexpected(persistence::StateStoreError::busy());
    }
    queue->waiting.pop_front();
    queue->taken = true;
  }
  const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                             deadline - std::chrono::steady_clock::now());
  auto file = persistence::acquire_file_lock(store.lock_path(), left);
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
