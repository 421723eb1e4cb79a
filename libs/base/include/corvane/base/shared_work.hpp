// Work shared out to a few threads, each taking the next item: for the long loops over a
// library's skills or files whose items are independent of each other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <ranges>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvane::base {

// How many threads `items` are worth: one for every `per_thread` items, at most `most` and at
// most the processors there are, and always one.
inline std::size_t shared_work_threads(std::size_t items, std::size_t per_thread,
                                       std::size_t most) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t wanted = per_thread == 0 ? 1 : items / per_thread;
  return std::max<std::size_t>(1, std::min({most, cores, wanted}));
}

// Runs `work(on_calling_thread)` on `threads - 1` new threads and on the calling thread, and
// returns once all have ended. An exception thrown on a new thread is thrown again here. The
// parts may wait on each other, so none starts before every thread exists: a thread that cannot
// be started (the system out of threads) throws here, with no part of the work run.
//
// `start(body)` makes one thread running `body`; the tests give one that fails.
template <typename Start, typename Work>
void run_on_threads_started_by(std::size_t threads, Start&& start, Work&& work) {
  enum : int { k_waiting, k_go, k_abandoned };
  std::mutex mutex;
  std::exception_ptr thrown;
  std::atomic<int> state = k_waiting;
  {
    std::vector<std::jthread> others;
    if (threads > 1) others.reserve(threads - 1);
    auto body = [&] {
      state.wait(k_waiting);
      if (state.load() != k_go) return;
      try {
        work(false);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!thrown) thrown = std::current_exception();
      }
    };
    try {
      for (std::size_t started = 1; started < threads; ++started) others.push_back(start(body));
    } catch (...) {
      // The threads that did start end at once and are joined on the way out.
      state = k_abandoned;
      state.notify_all();
      throw;
    }
    state = k_go;
    state.notify_all();
    work(true);
  }
  if (thrown) std::rethrow_exception(thrown);
}

template <typename Work>
void run_on_threads(std::size_t threads, Work&& work) {
  run_on_threads_started_by(
      threads, [](auto& body) { return std::jthread(body); }, std::forward<Work>(work));
}

// Hands the indexes from `first` to `count` out, in increasing order, to the calling thread and
// `threads - 1` more, each taking the next, and returns once every thread has ended.
// `step(index, calling)` is told whether it runs on the calling thread (the one that may tell
// progress); it answers false to stop every thread taking more, the steps under way finishing.
// An exception a step throws stops them the same way and is thrown again here.
template <typename Step>
void share_out(std::size_t first, std::size_t count, std::size_t threads, Step&& step) {
  std::atomic<std::size_t> next = first;
  run_on_threads(threads, [&](bool calling) {
    try {
      for (std::size_t index = next++; index < count; index = next++) {
        if (!step(index, calling)) {
          next = count;
          return;
        }
      }
    } catch (...) {
      next = count;
      throw;
    }
  });
}

// `work(item)` for every item of `items` (a range read only through its own iteration), shared
// out to as many threads as shared_work_threads gives for `per_thread` and `most`; the answers in
// the items' order.
template <std::ranges::forward_range Items, typename Work>
auto share_out_each(const Items& items, std::size_t per_thread, std::size_t most,
                    const Work& work) {
  using Item = std::ranges::range_value_t<Items>;
  std::vector<const Item*> at;
  for (const auto& item : items) at.push_back(std::addressof(item));
  std::vector<std::invoke_result_t<const Work&, const Item&>> answers(at.size());
  share_out(0, at.size(), shared_work_threads(at.size(), per_thread, most),
            [&](std::size_t index, bool) {
              answers[index] = work(*at[index]);
              return true;
            });
  return answers;
}

}  // namespace corvane::base
