/*
 * Keeps one shared snapshot of which agents' programs can be run and refreshes it when a caller
 * asks. detect() joins a refresh that is under way, or returns the stored snapshot while it is
 * young enough and is_current still agrees with the disk and PATH, or else has refresh probe the
 * targets on worker threads. mutex_ guards the snapshot, its time, the generation and the
 * refreshing flag. It is released while refresh runs, so generation() does not block for the
 * length of a probe, but it stays held during the is_current check.
 */
#include "corvane/agent_detection/agent_detector.hpp"

#include <atomic>
#include <thread>

#include "corvane/agent_detection/program_search.hpp"

namespace corvane::agent_detection {

ProbingAgentDetector::ProbingAgentDetector(std::filesystem::path home,
                                           std::vector<AgentProbeTarget> targets,
                                           platform::ProcessOwner host, EnvironmentView environment,
                                           MonotonicNow now)
    : home_(std::move(home)),
      targets_(std::move(targets)),
      host_(std::move(host)),
      environment_(std::move(environment)),
      now_(std::move(now)) {}

std::chrono::steady_clock::time_point ProbingAgentDetector::now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

std::uint64_t ProbingAgentDetector::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

AgentDetectionSnapshot ProbingAgentDetector::detect() {
  std::unique_lock lock(mutex_);
  if (refreshing_) {
    std::uint64_t seen = generation_;
    // The generation moves whenever a refresh ends, so a slow waiter is released even if the next
    // refresh has already set refreshing_ again. Having seen 4, it leaves at 5 whatever the flag
    // says.
    refresh_finished_.wait(lock, [&] { return generation_ != seen || !refreshing_; });
    return cached_;
  }
  if (cached_at_) {
    auto limit = std::chrono::steady_clock::duration(k_detection_fresh_for);
    for (const auto& [id, status] : cached_) {
      // One failed probe puts the whole snapshot under the separate limit for failures, because
      // is_current has nothing on disk to compare for such an entry.
      if (status.kind == AgentProgramStatus::Kind::probe_failed) {
        limit = k_detection_fresh_for_failed;
        break;
      }
    }
    if (now() - *cached_at_ < limit) {
      AgentDetectionSnapshot copy = cached_;
      if (is_current(copy)) return copy;
    }
  }
  // Set before the lock is released, so callers that arrive during the probing wait above instead
  // of starting a second refresh.
  refreshing_ = true;
  lock.unlock();

  AgentDetectionSnapshot result;
  try {
    result = refresh();
  } catch (...) {
    // A worker that could not start must not leave waiters hanging: end the refresh with what
    // there is, and let the next call probe again.
    lock.lock();
    refreshing_ = false;
    ++generation_;
    refresh_finished_.notify_all();
    return cached_;
  }

  lock.lock();
  cached_ = result;
  // Age counts from the end of the refresh, so a slow probe does not use up its own freshness.
  cached_at_ = now();
  ++generation_;
  refreshing_ = false;
  refresh_finished_.notify_all();
  return result;
}

AgentDetectionSnapshot ProbingAgentDetector::refresh() {
  std::vector<std::string> directories = agent_search_directories(home_, environment_);
  std::atomic<std::size_t> next{0};
  std::mutex results_mutex;
  AgentDetectionSnapshot results;
  auto worker = [&] {
    for (;;) {
      // Workers share one counter, so a slow target holds up one worker and not a fixed share of
      // the list. With 3 targets and 2 workers, indexes 0 to 2 are probed, and 3 and 4 end the
      // workers.
      std::size_t index = next.fetch_add(1);
      if (index >= targets_.size()) return;
      const auto& target = targets_[index];
      AgentProgramStatus status =
          probe_agent_executable(host_, target.cli_candidates, directories, environment_);
      std::lock_guard results_lock(results_mutex);
      // With two targets of one id, the later one in target order wins.
      results.insert_or_assign(target.agent_id, std::move(status));
    }
  };
  std::size_t count = std::min(k_max_probe_workers, targets_.size());
  std::vector<std::thread> workers;
  workers.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  } catch (...) {
    // With at least one thread running, that thread works through the whole list alone. With none,
    // the empty result would be stored as if it were an answer, so the error goes on to detect().
    if (workers.empty()) throw;  // no thread at all: nobody would probe
  }
  // The workers hold references to this function's locals, so they must end before it returns.
  for (auto& thread : workers) thread.join();
  return results;
}

bool ProbingAgentDetector::is_current(const AgentDetectionSnapshot& snapshot) {
  std::vector<std::string> directories = agent_search_directories(home_, environment_);
  for (const auto& [id, status] : snapshot) {
    switch (status.kind) {
      case AgentProgramStatus::Kind::found: {
        if (!status.program) return false;
        const auto& program = *status.program;
        InspectedFile file = inspect_candidate(program.program);
        if (file.kind != InspectedFile::Kind::present || file.size != program.size) return false;
        // A program recorded without a modification time can't be shown to be unchanged, so it
        // makes the snapshot stale.
        if (!program.modified || file.modified != program.modified) return false;
        auto canonical = canonical_program_path(program.program);
        if (!canonical || *canonical != program.canonical_program) return false;
        // The PATH is built again from today's folders and environment, so a changed PATH makes
        // the snapshot stale even when the program file is the same.
        if (agent_program_path_env(program.program, directories, environment_) !=
            program.path_env) {
          return false;
        }
        break;
      }
      case AgentProgramStatus::Kind::not_found: {
        const AgentProbeTarget* target = nullptr;
        for (const auto& candidate : targets_) {
          if (candidate.agent_id == id) {
            target = &candidate;
            break;
          }
        }
        if (target == nullptr) return false;
        for (const auto& name : target->cli_candidates) {
          for (const auto& directory : directories) {
            for (const auto& path : candidate_program_paths(directory, name)) {
              // "Not found" holds until one of the places searched has a present candidate. An
              // uncertain one does not end it.
              if (inspect_candidate(path).kind == InspectedFile::Kind::present) return false;
            }
          }
        }
        break;
      }
      case AgentProgramStatus::Kind::probe_failed:
        break;
    }
  }
  return true;
}

}  // namespace corvane::agent_detection
