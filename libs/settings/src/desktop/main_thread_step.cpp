#include "corvane/settings/desktop/main_thread_step.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::settings {
namespace {

// The one answer of a posted step, shared by the waiter and the task.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> succeeded;  // none until answered; false also for a dropped task
};

// Runs the step once; a task destroyed without running answers as a failure.
class PostedStep {
 public:
  PostedStep(std::shared_ptr<Answer> answer, std::function<SettingsResult<void>()> step)
      : answer_(std::move(answer)), step_(std::move(step)) {}
  PostedStep(PostedStep&& other) noexcept
      : answer_(std::move(other.answer_)), step_(std::move(other.step_)) {}
  PostedStep(const PostedStep&) = delete;
  PostedStep& operator=(const PostedStep&) = delete;
  PostedStep& operator=(PostedStep&&) = delete;
  ~PostedStep() {
    if (answer_) settle(false);
  }

  void operator()() {
    if (!answer_) return;
    const bool ok = step_().has_value();
    settle(ok);
  }

 private:
  void settle(bool ok) {
    std::shared_ptr<Answer> answer = std::move(answer_);
    std::lock_guard lock(answer->mutex);
    if (!answer->succeeded) answer->succeeded = ok;
    answer->changed.notify_all();
  }

  std::shared_ptr<Answer> answer_;
  std::function<SettingsResult<void>()> step_;
};

}  // namespace

SettingsResult<void> run_on_main_thread(MainThreadPoster& poster,
                                        std::function<SettingsResult<void>()> step,
                                        std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<Answer>();
  // std::function needs a copyable callable: the step travels in a shared holder.
  auto task = std::make_shared<PostedStep>(answer, std::move(step));
  if (!poster.post([task]() { (*task)(); })) {
    return settings_failure(SettingsErrorKind::system_unavailable);
  }
  task.reset();
  std::unique_lock lock(answer->mutex);
  const bool answered =
      answer->changed.wait_for(lock, timeout, [&] { return answer->succeeded.has_value(); });
  if (!answered || !*answer->succeeded) {
    return settings_failure(SettingsErrorKind::system_unavailable);
  }
  return {};
}

}  // namespace corvane::settings
