// One run of an operation at a time, which a second caller joins instead of starting another:
// the synchronisation that the background worker and "Synchronize now" share, so that asking
// while a pass runs waits for that pass and answers its outcome rather than meeting its lock.
//
// Thread-safe. The body runs on the calling thread outside the lock; joiners wait on a
// condition variable and get a copy of the result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::bootstrap {

template <typename Result>
class JoinedRun {
 public:
  struct Answer {
    Result result;
    // False when the call joined a run that another caller had started.
    bool ran = false;
  };

  template <typename Body>
  Answer run_or_join(Body&& body) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!current_) break;
      std::shared_ptr<Run> joined = current_;
      ++joiners_;
      finished_.wait(lock, [&] { return joined->finished; });
      --joiners_;
      if (joined->result) return Answer{*joined->result, false};
      // The run ended without a result (its body threw): run again.
    }
    auto run = std::make_shared<Run>();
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

  // How many callers wait for the run under way now.
  std::size_t joiners() const {
    std::lock_guard lock(mutex_);
    return joiners_;
  }

 private:
  struct Run {
    bool finished = false;
    std::optional<Result> result;
  };

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::shared_ptr<Run> current_;
  std::size_t joiners_ = 0;
};

}  // namespace corvane::bootstrap
