// Start-up evidence for automated acceptance runs: a small `startup.json` in a folder the
// test chooses, listing how far the start-up got, and a watcher that ends the application
// when the test writes its token into the file `quit`.
//
// Without the test environment nothing is created. `record_stage` may be called from any
// thread; the evidence lock serialises the document and its file writes.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/base/error.hpp"

namespace corvane::shell {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment.
std::optional<std::string> process_environment(const char* name);

inline constexpr std::string_view k_stage_native_ready = "native_ready";
inline constexpr std::string_view k_stage_runtime_ready = "runtime_ready";
inline constexpr std::string_view k_stage_frontend_ready = "frontend_ready";
inline constexpr std::string_view k_stage_window_shown = "window_shown";
inline constexpr std::string_view k_stage_failed = "failed";

class StartupEvidence {
 public:
  // nullptr (and success) when the environment does not ask for evidence; an error when it
  // asks with an unusable folder or token, or the executable's path cannot be found. On
  // success the document already lists "native_ready" and the quit watcher runs, calling
  // `request_exit` once when the token arrives.
  static base::Result<std::unique_ptr<StartupEvidence>> start(const EnvironmentLookup& environment,
                                                              std::string version,
                                                              std::function<void()> request_exit);

  ~StartupEvidence();
  StartupEvidence(const StartupEvidence&) = delete;
  StartupEvidence& operator=(const StartupEvidence&) = delete;

  void record_stage(std::string_view stage);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  StartupEvidence(std::filesystem::path folder, std::string token, std::string version,
                  std::string executable);
  std::string document_json() const;
  void watch_quit_file(std::function<void()> request_exit);

  const std::filesystem::path folder_;
  const std::string token_;
  const std::string version_;
  const std::string executable_;

  std::mutex mutex_;
  std::vector<std::string> stages_;
  bool failed_ = false;

  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace corvane::shell
