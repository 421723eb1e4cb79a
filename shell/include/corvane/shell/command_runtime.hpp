// Where commands run: one serial thread for the synchronous commands, so that a command
// waiting on the database never freezes the window, and an asynchronous task runtime (one
// event thread and a bounded blocking pool) for the others.
//
// Thread-safe. Destruction drops work that has not started and joins the running work.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace corvane::shell {

class CommandRuntime {
 public:
  explicit CommandRuntime(std::size_t blocking_threads = 4);
  ~CommandRuntime();
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;

  // Runs on the serial command thread, in submission order.
  void run_serial(std::function<void()> work);
  // Runs as a task on the event thread; tasks must not block.
  void spawn(std::function<void()> task);
  // Runs on the blocking pool.
  void run_blocking(std::function<void()> work);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace corvane::shell
