// Text jobs for agents' command-line programs: translations, summaries, drafts.
//
// A job is checked, joined to an earlier job with the same request id, queued in arrival order
// under a limit of 1 to 5 running jobs, and then run: the agent's program is found and
// verified, its extension plans the process in a fresh private folder, the process runs, and the
// extension reads its output. Finished jobs keep their outcome so that a repeated request id gets
// the same answer; only the most recent finished jobs are kept, so the table stays bounded.
//
// Thread-safe. `run_agent_job` blocks its caller; the queue, job and cache locks are never held
// together, and no extension call or process runs under a lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/agent_detection/agent_detector.hpp"
#include "corvane/agent_detection/agent_job.hpp"
#include "corvane/base/agent_invocation.hpp"
#include "corvane/platform/process/process_owner.hpp"

namespace corvane::agent_detection {

using AgentJobOutcome = std::expected<base::AgentInvocationResult, base::AgentInvocationErrorKind>;

inline constexpr std::size_t k_min_agent_concurrency = 1;
inline constexpr std::size_t k_max_agent_concurrency = 5;
// Finished outcomes kept for joining by request id.
inline constexpr std::size_t k_retained_finished_jobs = 256;

class AgentRunner {
 public:
  AgentRunner(std::shared_ptr<AgentDetector> detector, platform::ProcessOwner owner,
              std::map<std::string, std::shared_ptr<const base::AgentInvocationProvider>> adapters,
              std::size_t limit);

  AgentJobOutcome run_agent_job(const base::AgentJobRequest& request,
                                const std::vector<base::AgentCliArgument>& cli_arguments);
  // True when the table knows the request id.
  bool cancel_agent_job(const std::string& request_id);
  bool agent_jobs_idle();
  void shutdown_agent_jobs();
  std::vector<base::AgentInvocationDescriptor> list_invocation_agents();
  std::optional<base::AgentInvocationErrorKind> validate_agent_invocation_arguments(
      const std::string& agent_id, const std::vector<base::AgentCliArgument>& cli_arguments);

  // How many jobs the table holds (queued, running and the kept finished ones).
  std::size_t job_count();

 private:
  struct JobEntry {
    std::optional<AgentJobOutcome> outcome;
    platform::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  };

  AgentJobOutcome produce(const base::AgentJobRequest& request,
                          const std::vector<base::AgentCliArgument>& cli_arguments,
                          const platform::CancelFlag& cancel);
  void finish(const std::string& request_id, const std::shared_ptr<JobEntry>& entry,
              const AgentJobOutcome& outcome);
  void wake_all();

  std::shared_ptr<AgentDetector> detector_;
  platform::ProcessOwner owner_;
  std::map<std::string, std::shared_ptr<const base::AgentInvocationProvider>> adapters_;
  std::size_t limit_;

  std::mutex queue_mutex_;
  std::deque<std::string> queue_;
  std::size_t running_ = 0;
  std::condition_variable queue_changed_;

  std::mutex job_mutex_;
  std::unordered_map<std::string, std::shared_ptr<JobEntry>> jobs_;
  std::deque<std::string> finished_order_;
  std::condition_variable job_changed_;

  ProbeCache probe_cache_;
  std::atomic<bool> shutdown_{false};
};

// Fails with `invalid_arguments` for a limit outside 1 to 5 or two adapters of one agent id.
std::expected<std::shared_ptr<AgentRunner>, base::AgentInvocationErrorKind> build_agent_runner(
    const std::vector<std::shared_ptr<const base::AgentInvocationProvider>>& adapters,
    std::shared_ptr<AgentDetector> detector, const platform::ProcessOwner& host, std::size_t limit);

}  // namespace corvane::agent_detection
