// Which agents' command-line programs are installed, where, and in which version.
//
// The detector keeps its last answer and hands out copies while it is young (30 s, or 5 s when
// an entry did not settle) and still matches the disk; otherwise it probes up to four agents at
// once. Callers that arrive during a probe wait for its result instead of probing again.
//
// Thread-safe; both operations block and belong on worker threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/agent_detection/agent_probe.hpp"
#include "corvane/agent_detection/environment_view.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::agent_detection {

// Agent id to status, in byte order of the ids.
using AgentDetectionSnapshot = std::map<std::string, AgentProgramStatus>;

class AgentDetector {
 public:
  virtual ~AgentDetector() = default;
  virtual AgentDetectionSnapshot detect() = 0;
  // True while every entry still matches the machine; never starts a process.
  virtual bool is_current(const AgentDetectionSnapshot& snapshot) = 0;
};

struct AgentProbeTarget {
  std::string agent_id;
  // Empty when the agent's extension may not probe its program.
  std::vector<std::string> cli_candidates;
};

inline constexpr std::chrono::seconds k_detection_fresh_for{30};
inline constexpr std::chrono::seconds k_detection_fresh_for_failed{5};
inline constexpr std::size_t k_max_probe_workers = 4;

class ProbingAgentDetector final : public AgentDetector {
 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

  // `host` is an owner of the shared process host; every probe registers its own owner on it.
  // `now` replaces the monotonic clock in tests.
  ProbingAgentDetector(std::filesystem::path home, std::vector<AgentProbeTarget> targets,
                       platform::ProcessOwner host,
                       EnvironmentView environment = EnvironmentView::process(),
                       MonotonicNow now = nullptr);

  AgentDetectionSnapshot detect() override;
  bool is_current(const AgentDetectionSnapshot& snapshot) override;

  // How many refreshes have ended.
  std::uint64_t generation() const;

 private:
  AgentDetectionSnapshot refresh();
  std::chrono::steady_clock::time_point now() const;

  std::filesystem::path home_;
  std::vector<AgentProbeTarget> targets_;
  platform::ProcessOwner host_;
  EnvironmentView environment_;
  MonotonicNow now_;

  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> cached_at_;
  std::uint64_t generation_ = 0;
  AgentDetectionSnapshot cached_;
  bool refreshing_ = false;
  std::condition_variable refresh_finished_;
};

}  // namespace corvane::agent_detection
