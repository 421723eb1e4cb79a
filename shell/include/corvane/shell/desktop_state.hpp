// DesktopState: the shell's one application state, shared by the window thread, the command
// threads and the shell's own threads. Each field protects itself: atomics, or its own lock
// taken briefly and never while another of them is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/shell/api_error.hpp"
#include "corvane/shell/runtime_cell.hpp"

namespace corvane::shell {

// The shell's mirror of the effective settings; the settings service replaces it whole.
struct EffectivePreferences {
  std::uint64_t revision = 0;
  std::string theme = "system";
  std::string language = "system";
  bool show_tray = true;
  bool keep_running = true;
  bool hide_on_login = false;
  std::string analytics_consent = "undecided";
  std::uint32_t source_scan_concurrency = 5;
  std::optional<std::string> default_invocation_agent_id;
  std::map<std::string, std::vector<std::string>> agent_invocation_arguments;
  std::uint32_t agent_invocation_concurrency = 5;
};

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
