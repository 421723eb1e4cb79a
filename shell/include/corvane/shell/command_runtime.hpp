// Where commands run: one serial thread for the synchronous commands, so that a command
// waiting on the database never freezes the window, and an asynchronous task runtime (one
// event thread and a blocking pool) for the others.
//
// The blocking pool grows with the work given to it: a command that waits long (on
// `mutation.lock`, a provider's lock or a child process) takes a thread of its own and never
// holds back the commands behind it. Threads beyond the ones kept ready end after a while
// without work; the pool never holds more than its limit, and work beyond it waits its turn.
//
// Thread-safe. Destruction drops work that has not started and joins the running work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corvane::shell {

struct BlockingPoolLimits {
  // Threads kept waiting for work once started.
  std::size_t ready = 4;
  // The most threads the pool ever runs at once.
  std::size_t limit = 256;
  // How long a thread beyond the ready ones waits for work before it ends.
  std::chrono::milliseconds keep_alive{10'000};
};

class CommandRuntime {
 public:
  explicit CommandRuntime(std::size_t blocking_threads = 4);
  explicit CommandRuntime(BlockingPoolLimits limits);
  ~CommandRuntime();
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;

  // Runs on the serial command thread, in submission order.
  void run_serial(std::function<void()> work);
  // Runs as a task on the event thread; tasks must not block.
  void spawn(std::function<void()> task);
  // Runs on the blocking pool.
  void run_blocking(std::function<void()> work);

  // Threads of the blocking pool alive now (for tests and diagnostics).
  std::size_t blocking_threads() const;

 private:
  struct Pools;
  class BlockingPool;
  std::unique_ptr<Pools> pools_;
};

}  // namespace corvane::shell
