// Running one step of the settings on the window thread and waiting for its answer, as the
// shell's `apply_preferences` does. The wait is bounded: a window thread that is blocked, gone,
// or drops the step without running it answers "settings_system_unavailable" once the time is
// up (or at once, for a refused post or a dropped step), so a settings change never hangs on the
// window. A step that answers late finds nobody waiting and its answer is dropped; it may run
// after the wait has ended, so it holds copies of what it works on.
//
// Call from the blocking pool, never from the window thread itself. Thread-safe.
#pragma once

#include <chrono>
#include <functional>

#include "corvane/settings/preferences/settings_error.hpp"

namespace corvane::settings {

// How long a settings step waits for the window thread.
inline constexpr std::chrono::milliseconds k_main_thread_answer_timeout{10000};

class MainThreadPoster {
 public:
  virtual ~MainThreadPoster() = default;
  // Hands the task to the window thread's loop; false when the loop refuses it.
  virtual bool post(std::function<void()> task) = 0;
};

// The step's failure, like every way of not answering, is "settings_system_unavailable".
SettingsResult<void> run_on_main_thread(
    MainThreadPoster& poster, std::function<SettingsResult<void>()> step,
    std::chrono::milliseconds timeout = k_main_thread_answer_timeout);

}  // namespace corvane::settings
