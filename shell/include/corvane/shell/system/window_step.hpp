// Running one step of the shell on the window thread and waiting for its answer, for the
// blocking work of commands and settings that must touch windows or the tray.
//
// The wait is bounded: a refused post, a step dropped without running, or a window thread that
// does not answer in time gives the caller's `unavailable` error, so a command never hangs on a
// blocked window. The step may still run after the wait ended, so it owns what it uses. Call from
// any thread but the window thread itself. Thread-safe.
#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "corvane/settings/desktop/main_thread_step.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/desktop_platform.hpp"

namespace corvane::shell {

// The window thread of a desktop as the settings service's poster.
class WindowThreadPoster final : public settings::MainThreadPoster {
 public:
  explicit WindowThreadPoster(DesktopPlatform& platform) : platform_(platform) {}
  bool post(std::function<void()> task) override { return platform_.post(std::move(task)); }

 private:
  DesktopPlatform& platform_;
};

// The step's own error is answered as it is.
std::expected<void, ApiError> run_window_step(
    DesktopPlatform& platform, std::function<std::expected<void, ApiError>()> step,
    ApiError unavailable,
    std::chrono::milliseconds timeout = settings::k_main_thread_answer_timeout);

}  // namespace corvane::shell
