/*
 * Runs a step on the window thread, waits for it up to a timeout, and returns the step's own error
 * where there is one.
 */
#include "corvane/shell/system/window_step.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace corvane::shell {
namespace {

// The step's error, kept where the waiter can read it after the answer.
struct StepError {
  std::mutex mutex;
  std::optional<ApiError> error;
};

}  // namespace

std::expected<void, ApiError> run_window_step(DesktopPlatform& platform,
                                              std::function<std::expected<void, ApiError>()> step,
                                              ApiError unavailable,
                                              std::chrono::milliseconds timeout) {
  // Shared between waiter and step, so the record stays valid even if the step finishes after the
  // wait has ended.
  auto failure = std::make_shared<StepError>();
  WindowThreadPoster poster(platform);
  auto answered = settings::run_on_main_thread(
      poster,
      [failure, step = std::move(step)]() -> settings::SettingsResult<void> {
        auto outcome = step();
        if (outcome) return {};
        std::lock_guard lock(failure->mutex);
        failure->error = std::move(outcome.error());
        // This kind only signals failure to the waiter; the detailed error travels in `failure`.
        return settings::settings_failure(settings::SettingsErrorKind::system_unavailable);
      },
      timeout);
  if (answered) return {};
  std::lock_guard lock(failure->mutex);
  // An empty record means that the step reported no error, so the caller's `unavailable` describes
  // the failed wait.
  if (failure->error) return std::unexpected(std::move(*failure->error));
  return std::unexpected(std::move(unavailable));
}

}  // namespace corvane::shell
