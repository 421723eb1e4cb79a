// One run of an operation at a time, which a second caller joins instead of starting another:
// the synchronisation that the background worker and "Synchronize now" share, so that asking
// while a pass runs waits rather than meeting its lock.
//
// A caller that needs what it did just before to be in the outcome (the user who changed a
// setting and asks to synchronize) joins only a run that started after its call: a run that
// was already under way read the library before that change, so the caller waits for it to
// end and then runs, or joins, the next one. A caller without such a need (the background
// worker) joins whatever runs.
//
// Thread-safe. The body runs on the calling thread outside the lock; joiners wait on a
// condition variable and get a copy of the result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::bootstrap {

// Which run under way a caller may take the outcome of.
enum class JoinRule {
  any,    // the one under way, whenever it started
  later,  // only one that started after the call
};

template <typename Result>
class JoinedRun {
 public:
  struct Answer {
    Result result;
    // False when the call joined a run that another caller had started.
    bool ran = false;
  };

  template <typename Body>
  Answer run_or_join(Body&& body, JoinRule rule = JoinRule::any) {
    std::unique_lock lock(mutex_);
    const std::uint64_t called = ++sequence_;
    for (;;) {
      if (!current_) break;
      std::shared_ptr<Run> joined = current_;
      ++joined->waiting;
      finished_.wait(lock, [&] { return joined->finished; });
      const bool admitted = rule == JoinRule::any || joined->started > called;
      if (admitted && joined->result) return Answer{*joined->result, false};
      // The run ended without a result (its body threw), or began before this call: the next
      // run is this caller's, or one another waiter started after it.
    }
    auto run = std::make_shared<Run>();
    run->started = ++sequence_;
    current_ = run;
    lock.unlock();
    // Whatever happens in the body, the joiners are let go.
    struct Finish {
      JoinedRun& owner;
      Run& run;
      ~Finish() {
        {
          std::lock_guard held(owner.mutex_);
          run.finished = true;
          owner.current_.reset();
        }
        owner.finished_.notify_all();
      }
    };
    std::optional<Result> result;
    {
      Finish finish{*this, *run};
      result.emplace(std::forward<Body>(body)());
      std::lock_guard held(mutex_);
      run->result = *result;
    }
    return Answer{std::move(*result), true};
  }

  // How many callers wait for the run under way now, to join it or for it to end.
  std::size_t joiners() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->waiting : 0;
  }

 private:
  struct Run {
    std::uint64_t started = 0;  // of the calls and starts, in order
    bool finished = false;
    std::size_t waiting = 0;
    std::optional<Result> result;
  };

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::shared_ptr<Run> current_;
  std::uint64_t sequence_ = 0;
};

}  // namespace corvane::bootstrap
