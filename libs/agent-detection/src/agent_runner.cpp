/*
 * Runs agent jobs on their callers' threads, a limited number at a time and in order of arrival.
 * run_agent_job registers a request id or joins the job that already has it, waits for its turn,
 * lets produce do the work, and has finish store the outcome. job_mutex_ guards the jobs, their
 * outcomes and the order they finished in, queue_mutex_ guards the queue and the running count,
 * and neither is taken while the other is held. Cancelling and shutting down set flags and then
 * call wake_all so that waiting threads look at them.
 */
#include "corvane/agent_detection/agent_runner.hpp"

#include <algorithm>

#include "corvane/agent_detection/program_search.hpp"
#include "text_util.hpp"

namespace corvane::agent_detection {

using Kind = base::AgentInvocationErrorKind;

AgentRunner::AgentRunner(
    std::shared_ptr<AgentDetector> detector, platform::ProcessOwner owner,
    std::map<std::string, std::shared_ptr<const base::AgentInvocationProvider>> adapters,
    std::size_t limit)
    : detector_(std::move(detector)),
      owner_(std::move(owner)),
      adapters_(std::move(adapters)),
      limit_(limit) {}

std::expected<std::shared_ptr<AgentRunner>, base::AgentInvocationErrorKind> build_agent_runner(
    const std::vector<std::shared_ptr<const base::AgentInvocationProvider>>& adapters,
    std::shared_ptr<AgentDetector> detector, const platform::ProcessOwner& host,
    std::size_t limit) {
  // The constructor takes any limit, so the range is checked here. A limit of 0 would leave every
  // job waiting in the queue.
  if (limit < k_min_agent_concurrency || limit > k_max_agent_concurrency) {
    return std::unexpected(Kind::invalid_arguments);
  }
  std::map<std::string, std::shared_ptr<const base::AgentInvocationProvider>> keyed;
  for (const auto& adapter : adapters) {
    std::string id = adapter->invocation_descriptor().agent_id;
    // emplace adds nothing when the id is taken, so two adapters for one agent are refused instead
    // of the second being dropped silently.
    if (!keyed.emplace(std::move(id), adapter).second) {
      return std::unexpected(Kind::invalid_arguments);
    }
  }
  return std::make_shared<AgentRunner>(std::move(detector), platform::register_process_owner(host),
                                       std::move(keyed), limit);
}

// Takes both locks in turn, so it must be called with neither held.
void AgentRunner::wake_all() {
  // Taking each lock once orders the wake-up after any waiter's check of its condition.
  { std::lock_guard lock(job_mutex_); }
  job_changed_.notify_all();
  { std::lock_guard lock(queue_mutex_); }
  queue_changed_.notify_all();
}

AgentJobOutcome AgentRunner::run_agent_job(
    const base::AgentJobRequest& request,
    const std::vector<base::AgentCliArgument>& cli_arguments) {
  if (shutdown_.load()) return std::unexpected(Kind::cancelled);
  if (is_blank(request.request_id) || is_blank(request.agent_id) || is_blank(request.prompt) ||
      request.timeout_ms == 0 || request.output_cap == 0) {
    return std::unexpected(Kind::invalid_arguments);
  }

  std::shared_ptr<JobEntry> entry;
  {
    std::unique_lock lock(job_mutex_);
    auto found = jobs_.find(request.request_id);
    // The id alone decides. A repeated id gets the first request's outcome, failures included, and
    // its own prompt, arguments and timeout are not looked at. If that job has finished and is
    // still remembered, the stored outcome comes back at once without a new run.
    if (found != jobs_.end()) {
      // Joined: wait on the first request's entry itself, which outlives any pruning.
      std::shared_ptr<JobEntry> joined = found->second;
      job_changed_.wait(lock, [&] { return joined->outcome.has_value(); });
      return *joined->outcome;
    }
    entry = std::make_shared<JobEntry>();
    jobs_.emplace(request.request_id, entry);
  }

  {
    std::unique_lock lock(queue_mutex_);
    queue_.push_back(request.request_id);
    for (;;) {
      // Checked before the turn is taken, on every wake-up, so a job cancelled while queued never
      // starts and never touches running_. Leaving the queue may put another job at its front, and
      // the wake-up in finish lets that one look.
      if (entry->cancel->load() || shutdown_.load()) {
        std::erase(queue_, request.request_id);
        // finish ends in wake_all, which takes queue_mutex_ itself.
        lock.unlock();
        AgentJobOutcome cancelled = std::unexpected(Kind::cancelled);
        finish(request.request_id, entry, cancelled);
        return cancelled;
      }
      // Only the front of the queue may start, which keeps the order of arrival. With a limit of
      // 2, one job running and "a" and "b" queued, "a" starts and makes it two, and "b" waits
      // until one ends.
      if (queue_.front() == request.request_id && running_ < limit_) {
        queue_.pop_front();
        ++running_;
        // The next job may have looked while this one was still first and gone back to
        // waiting: where a place is still free it is told to look again, rather than waiting
        // for a running job to end.
        if (running_ < limit_ && !queue_.empty()) queue_changed_.notify_all();
        break;
      }
      queue_changed_.wait(lock);
    }
  }

  AgentJobOutcome outcome = produce(request, cli_arguments, entry->cancel);
  finish(request.request_id, entry, outcome);
  {
    std::lock_guard lock(queue_mutex_);
    if (running_ > 0) --running_;
  }
  // finish woke the waiters before running_ went down, so a queued job may have looked and found
  // no free place. This second wake-up lets it see the place.
  wake_all();
  return outcome;
}

AgentJobOutcome AgentRunner::produce(const base::AgentJobRequest& request,
                                     const std::vector<base::AgentCliArgument>& cli_arguments,
                                     const platform::CancelFlag& cancel) {
  auto adapter_entry = adapters_.find(request.agent_id);
  if (adapter_entry == adapters_.end()) return std::unexpected(Kind::agent_unavailable);
  const base::AgentInvocationProvider& adapter = *adapter_entry->second;
  // Arguments are checked before detection, which may have to start processes.
  if (auto invalid = has_invalid_cli_argument(cli_arguments, adapter.reserved_arguments())) {
    return std::unexpected(*invalid);
  }
  AgentDetectionSnapshot snapshot = detector_->detect();
  auto status = snapshot.find(request.agent_id);
  if (status == snapshot.end() || status->second.kind != AgentProgramStatus::Kind::found) {
    return std::unexpected(Kind::agent_unavailable);
  }
  // Refers into this call's own copy of the snapshot, so a refresh on another thread can't change
  // it during the job.
  const DetectedAgentProgram& program = *status->second.program;
  auto fragments = verify_agent_invocation(owner_, probe_cache_, adapter, program);
  // Whatever the reason, the caller of a job sees the agent as unavailable. list_invocation_agents
  // passes the exact code on.
  if (!fragments) return std::unexpected(Kind::agent_unavailable);

  // The folder lives until this function returns, so anything the agent left there still exists
  // while parse_result runs.
  auto folder = JobFolder::create();
  if (!folder) return std::unexpected(Kind::start_failed);
  std::string workspace = folder->path().string();
  auto plan = adapter.invocation_plan(program.canonical_program, workspace, *fragments, request,
                                      cli_arguments);
  if (!plan) return std::unexpected(plan.error());
  // The plan may only run the verified program in the job's own folder.
  if (!search_paths_equal(plan->program.native(), program.canonical_program) ||
      !search_paths_equal(plan->current_directory.native(), workspace)) {
    return std::unexpected(Kind::invalid_arguments);
  }
  // Far beyond any real job, and small enough to count in nanoseconds without overflow.
  constexpr std::uint64_t k_longest_timeout_ms = 100ULL * 365 * 24 * 3600 * 1000;
  // The cap is 3,153,600,000,000 ms, or about 3.15e18 ns, and a signed 64-bit count reaches about
  // 9.22e18. Larger requests are cut to the cap, not refused.
  auto timeout = std::chrono::milliseconds(std::min(request.timeout_ms, k_longest_timeout_ms));
  auto output =
      build_agent_job_command(owner_, timeout, static_cast<std::size_t>(request.output_cap), *plan,
                              program.path_env, cancel);
  if (!output) return std::unexpected(output.error());
  // A non-zero exit is passed on as a flag, and the adapter decides what it means.
  return adapter.parse_result(request, output->exit_code == 0, output->stdout, output->stderr);
}

void AgentRunner::finish(const std::string& request_id, const std::shared_ptr<JobEntry>& entry,
                         const AgentJobOutcome& outcome) {
  {
    std::lock_guard lock(job_mutex_);
    // Set under the lock that joined callers hold when they test it, so they see either no outcome
    // or the complete one.
    entry->outcome = outcome;
    finished_order_.push_back(request_id);
    // Forget the oldest finished jobs; a waiter already joined to one holds its entry.
    while (finished_order_.size() > k_retained_finished_jobs) {
      auto oldest = jobs_.find(finished_order_.front());
      // Only finished jobs count towards the limit and are forgotten. Once an id is gone, a
      // request that uses it again runs as a new job.
      if (oldest != jobs_.end() && oldest->second->outcome) jobs_.erase(oldest);
      finished_order_.pop_front();
    }
  }
  wake_all();
}

// True means the id is known, not that the job has stopped: the flag is acted on later by the
// queue loop or the running process. A job that already finished also gives true and keeps its
// outcome. False means the id is unknown or already forgotten.
bool AgentRunner::cancel_agent_job(const std::string& request_id) {
  {
    std::lock_guard lock(job_mutex_);
    auto found = jobs_.find(request_id);
    if (found == jobs_.end()) return false;
    found->second->cancel->store(true);
  }
  wake_all();
  return true;
}

// Also true when there are no jobs at all. Finished jobs that are still remembered do not count as
// busy, although job_count includes them.
bool AgentRunner::agent_jobs_idle() {
  std::lock_guard lock(job_mutex_);
  return std::all_of(jobs_.begin(), jobs_.end(),
                     [](const auto& job) { return job.second->outcome.has_value(); });
}

std::size_t AgentRunner::job_count() {
  std::lock_guard lock(job_mutex_);
  return jobs_.size();
}

void AgentRunner::shutdown_agent_jobs() {
  // Set before the loop over the jobs. A job registered just after that loop has no cancel flag
  // set, but it sees shutdown_ before it can take a place. Running jobs are not waited for here,
  // and agent_jobs_idle tells when they have ended.
  shutdown_.store(true);
  {
    std::lock_guard lock(job_mutex_);
    for (auto& [id, entry] : jobs_) entry->cancel->store(true);
  }
  wake_all();
}

// Unavailable agents stay in the list with a reason, and the list follows the order of the agent
// ids. A call may take long, as it can start a detection and verify each program found, one after
// another. Programs already verified are answered from the probe cache.
std::vector<base::AgentInvocationDescriptor> AgentRunner::list_invocation_agents() {
  AgentDetectionSnapshot snapshot = detector_->detect();
  std::vector<base::AgentInvocationDescriptor> descriptors;
  for (const auto& [id, adapter] : adapters_) {
    base::AgentInvocationDescriptor descriptor = adapter->invocation_descriptor();
    auto status = snapshot.find(descriptor.agent_id);
    if (status == snapshot.end() || status->second.kind != AgentProgramStatus::Kind::found) {
      descriptor.available = false;
      descriptor.unavailable_reason = "agent_unavailable";
    } else if (auto verified =
                   verify_agent_invocation(owner_, probe_cache_, *adapter, *status->second.program);
               !verified) {
      descriptor.available = false;
      descriptor.unavailable_reason = verified.error();
    }
    descriptors.push_back(std::move(descriptor));
  }
  return descriptors;
}

// Applies the same argument check as produce but needs no detection, so it can refuse arguments
// for an agent that is not installed. No value means the arguments are accepted.
std::optional<base::AgentInvocationErrorKind> AgentRunner::validate_agent_invocation_arguments(
    const std::string& agent_id, const std::vector<base::AgentCliArgument>& cli_arguments) {
  auto adapter = adapters_.find(agent_id);
  if (adapter == adapters_.end()) return Kind::agent_unavailable;
  return has_invalid_cli_argument(cli_arguments, adapter->second->reserved_arguments());
}

}  // namespace corvane::agent_detection
