#include "corvane/shell/command_runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::shell {

// Threads are started when work arrives and none is idle, up to the limit; a thread beyond the
// ready ones that found no work for `keep_alive` ends and is joined by the next start or by the
// destructor.
class CommandRuntime::BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolLimits limits) : limits_(limits) {
    if (limits_.limit == 0) limits_.limit = 1;
    if (limits_.ready > limits_.limit) limits_.ready = limits_.limit;
  }

  ~BlockingPool() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
      threads = std::move(threads_);
      for (auto& ended : ended_) threads.push_back(std::move(ended));
      ended_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }

  void post(std::function<void()> work) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      queue_.push_back(std::move(work));
      ended.swap(ended_);
      if (idle_ < queue_.size() && running_ < limits_.limit) {
        ++running_;
        threads_.emplace_back([this] { serve(); });
      }
    }
    wake_.notify_one();
    for (auto& thread : ended) thread.join();
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken =
          wake_.wait_for(lock, limits_.keep_alive, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      if (!woken) {
        if (running_ > limits_.ready) {
          retire();
          return;
        }
        continue;
      }
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      // The work's captures go here, on this thread, before it looks for more.
      work = nullptr;
      lock.lock();
    }
  }

  // Moves this thread's handle to the ended ones; called with the lock held.
  void retire() {
    --running_;
    const auto self = std::this_thread::get_id();
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == self) {
        ended_.push_back(std::move(*it));
        threads_.erase(it);
        return;
      }
    }
  }

  BlockingPoolLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

struct CommandRuntime::Pools {
  explicit Pools(BlockingPoolLimits limits) : serial(1), events(1), blocking(limits) {}
  asio::thread_pool serial;
  asio::thread_pool events;
  BlockingPool blocking;
};

CommandRuntime::CommandRuntime(std::size_t blocking_threads)
    : CommandRuntime(BlockingPoolLimits{.ready = blocking_threads == 0 ? 1 : blocking_threads}) {}

CommandRuntime::CommandRuntime(BlockingPoolLimits limits)
    : pools_(std::make_unique<Pools>(limits)) {}

CommandRuntime::~CommandRuntime() {
  // Work not yet started is dropped: the process is ending and its page with it.
  pools_->serial.stop();
  pools_->events.stop();
  pools_->serial.join();
  pools_->events.join();
}

void CommandRuntime::run_serial(std::function<void()> work) {
  asio::post(pools_->serial, std::move(work));
}

void CommandRuntime::spawn(std::function<void()> task) {
  asio::post(pools_->events, std::move(task));
}

void CommandRuntime::run_blocking(std::function<void()> work) {
  pools_->blocking.post(std::move(work));
}

std::size_t CommandRuntime::blocking_threads() const { return pools_->blocking.threads(); }

}  // namespace corvane::shell
