// The job list that the workers of one scan share: workers take jobs from the end and stop
// taking any as soon as the operation is cancelled. Callers keep each job's position so that
// results can be put back in input order.
//
// Thread-safe: every access takes the queue's mutex; the cancellation flag is read without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/content_contracts/cancellation.hpp"

namespace corvane::source_providers {

// The number of processors this process may run on; 1 when it cannot be told.
std::size_t available_parallelism();

// The least of the parallelism, the concurrency (0 counts as 1) and the number of jobs.
std::size_t scan_worker_count_for(std::size_t parallelism, std::uint32_t concurrency,
                                  std::size_t jobs);

template <typename Job>
class ScanJobQueue {
 public:
  ScanJobQueue(std::vector<Job> jobs, content_contracts::CancellationFlag cancellation)
      : jobs_(std::move(jobs)), cancellation_(std::move(cancellation)) {}

  ScanJobQueue(const ScanJobQueue&) = delete;
  ScanJobQueue& operator=(const ScanJobQueue&) = delete;

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

  // The last job, or none once the queue is empty or the operation is cancelled.
  std::optional<Job> take_next_scan_job() {
    if (cancellation_.is_cancelled()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (cancellation_.is_cancelled() || jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.back());
    jobs_.pop_back();
    return job;
  }

  const content_contracts::CancellationFlag& cancellation() const { return cancellation_; }

 private:
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  content_contracts::CancellationFlag cancellation_;
};

// The number of workers to start for `queue`: see scan_worker_count_for, with this machine's
// parallelism and the jobs queued now.
template <typename Job>
std::size_t scan_worker_count(const ScanJobQueue<Job>& queue, std::uint32_t concurrency) {
  return scan_worker_count_for(available_parallelism(), concurrency, queue.size());
}

}  // namespace corvane::source_providers
