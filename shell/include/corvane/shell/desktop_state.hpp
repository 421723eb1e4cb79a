// DesktopState: the shell's one application state, shared by the window thread, the command
// threads and the shell's own threads. Each field protects itself: atomics, or its own lock
// taken briefly and never while another of them is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/settings/preferences/effective_preferences.hpp"
#include "corvane/shell/api_error.hpp"
#include "corvane/shell/runtime_cell.hpp"

namespace corvane::shell {

// The shell's mirror of the effective settings; the settings service replaces it whole.
using settings::EffectivePreferences;

struct ExitState {
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> shutdown_complete{false};
};

struct NavigationState {
  std::optional<std::string> pending_request_id;
  std::int32_t exit_code = 0;
  bool guard_enabled = false;
};

// "zh-CN" or "en".
using ResolvedLanguage = std::string;

template <typename T>
struct Locked {
  mutable std::mutex mutex;
  T value;
};

// A cell written once: success or an error.
class StartupEventsCell {
 public:
  // Runs `start` on the first call only; every call answers the stored outcome.
  template <typename Start>
  std::expected<void, ApiError> get_or_init(Start&& start) {
    std::call_once(once_, [&] { outcome_ = start(); });
    return outcome_;
  }

 private:
  std::once_flag once_;
  std::expected<void, ApiError> outcome_;
};

struct DesktopState {
  explicit DesktopState(std::unique_ptr<RuntimeFactory> factory)
      : runtime(std::make_shared<RuntimeCell>(std::move(factory))),
        exit_state(std::make_shared<ExitState>()) {}

  std::shared_ptr<RuntimeCell> runtime;
  std::shared_ptr<ExitState> exit_state;
  StartupEventsCell startup_events;
  Locked<NavigationState> navigation;
  Locked<EffectivePreferences> preferences;
  std::atomic<std::uint64_t> startup_session{0};
  Locked<ResolvedLanguage> tray_language{{}, "zh-CN"};
  std::atomic<bool> startup_settled{false};
  std::atomic<bool> settings_requested{false};
};

}  // namespace corvane::shell
