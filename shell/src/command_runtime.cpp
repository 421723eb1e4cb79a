#include "corvane/shell/command_runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace corvane::shell {

struct CommandRuntime::Pools {
  explicit Pools(std::size_t blocking_threads) : serial(1), events(1), blocking(blocking_threads) {}
  asio::thread_pool serial;
  asio::thread_pool events;
  asio::thread_pool blocking;
};

CommandRuntime::CommandRuntime(std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(blocking_threads == 0 ? 1 : blocking_threads)) {}

CommandRuntime::~CommandRuntime() {
  // Work not yet started is dropped: the process is ending and its page with it.
  pools_->serial.stop();
  pools_->events.stop();
  pools_->blocking.stop();
  pools_->serial.join();
  pools_->events.join();
  pools_->blocking.join();
}

void CommandRuntime::run_serial(std::function<void()> work) {
  asio::post(pools_->serial, std::move(work));
}

void CommandRuntime::spawn(std::function<void()> task) {
  asio::post(pools_->events, std::move(task));
}

void CommandRuntime::run_blocking(std::function<void()> work) {
  asio::post(pools_->blocking, std::move(work));
}

}  // namespace corvane::shell
